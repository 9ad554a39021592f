#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mrvd {

// A 32-byte hash or key, held as the bytes in the order the hash function
// produced them. It is opaque: no arithmetic and no ordering, only equality.
// Reading a hash as a number is done through U256, in an explicit byte order.
struct Hash256 {
  std::array<std::uint8_t, 32> bytes{};

  [[nodiscard]] static Hash256 from_bytes(std::span<const std::uint8_t, 32> source) {
    Hash256 hash;
    for (std::size_t i = 0; i < 32; ++i) hash.bytes[i] = source[i];
    return hash;
  }
  [[nodiscard]] std::span<const std::uint8_t, 32> span() const { return bytes; }

  friend bool operator==(const Hash256&, const Hash256&) = default;
};

}  // namespace mrvd
