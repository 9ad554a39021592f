#pragma once

// An unsigned 256-bit integer for targets and hashes read as numbers. Hash
// bytes become a U256 only through an explicit byte order.

#include <array>
#include <compare>
#include <cstdint>
#include <span>

namespace mrvd {

struct U256 {
  // Four 64-bit limbs, least significant first.
  std::array<std::uint64_t, 4> limbs{};

  [[nodiscard]] static constexpr U256 from_u64(std::uint64_t value) { return U256{{value, 0, 0, 0}}; }
  // Byte 0 is the least significant.
  [[nodiscard]] static U256 from_le_bytes(std::span<const std::uint8_t, 32> bytes);
  // Byte 0 is the most significant.
  [[nodiscard]] static U256 from_be_bytes(std::span<const std::uint8_t, 32> bytes);
  // The value as 32 bytes, most significant first.
  [[nodiscard]] std::array<std::uint8_t, 32> to_be_bytes() const;

  [[nodiscard]] bool is_zero() const { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }

  // Shifts left by fewer than 256 bits (a larger shift is a programmer error
  // and stops the program); bits shifted past the top are lost.
  [[nodiscard]] U256 shifted_left(unsigned bits) const;

  // Compares the most significant limb first.
  friend constexpr std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limbs[i] != b.limbs[i]) return a.limbs[i] <=> b.limbs[i];
    }
    return std::strong_ordering::equal;
  }
  friend constexpr bool operator==(const U256&, const U256&) = default;
};

}  // namespace mrvd
