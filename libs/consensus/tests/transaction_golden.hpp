#pragma once

// Helpers for fixtures whose bytes are laid out by hand, offset by offset, so
// that a field-order slip made the same way in encoder and decoder still shows.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/hash.hpp"

namespace mrvd::test {

// Decodes the whole buffer with `decode`, insisting nothing is left.
template <typename Decode>
auto decode_all_with(const std::vector<std::uint8_t>& bytes, Decode decode) {
  ByteReader reader(bytes);
  auto value = decode(reader);
  if (value) {
    EXPECT_EQ(reader.remaining(), 0u);
  }
  return value;
}

// The decoding failure's text, or "decoded".
template <typename Decode>
std::string decode_error_with(const std::vector<std::uint8_t>& bytes, Decode decode) {
  auto value = decode_all_with(bytes, decode);
  return value ? "decoded" : value.error().message();
}

using Bytes = std::vector<std::uint8_t>;

// N bytes start, start + 1, ... (wrapping): a marker distinct per field.
template <std::size_t N>
std::array<std::uint8_t, N> pattern(std::uint8_t start) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

inline Bytes pattern_bytes(std::size_t n, std::uint8_t start) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

inline Hash256 hash_pattern(std::uint8_t start) {
  Hash256 hash{};
  const auto bytes = pattern<32>(start);
  std::copy(bytes.begin(), bytes.end(), hash.bytes.begin());
  return hash;
}

// A buffer of a fixed size filled at explicit offsets; every byte must be
// placed exactly once, which checks the offsets against each other.
class Golden {
 public:
  explicit Golden(std::size_t size) : bytes_(size), placed_(size, 0) {}

  void bytes(std::size_t offset, std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) place(offset + i, data[i]);
  }
  void u8(std::size_t offset, std::uint8_t value) { place(offset, value); }
  void u32(std::size_t offset, std::uint32_t value) { le(offset, value, 4); }
  void u64(std::size_t offset, std::uint64_t value) { le(offset, value, 8); }
  void hash(std::size_t offset, const Hash256& value) { bytes(offset, value.bytes); }

  [[nodiscard]] Bytes finish() const {
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      EXPECT_EQ(placed_[i], 1) << "byte " << i << " placed " << int(placed_[i]) << " times";
    }
    return bytes_;
  }

 private:
  void le(std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) place(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void place(std::size_t offset, std::uint8_t value) {
    ASSERT_LT(offset, bytes_.size());
    bytes_[offset] = value;
    ++placed_[offset];
  }

  Bytes bytes_;
  std::vector<int> placed_;
};

// Appends little-endian fields for hand-made malformed inputs.
struct Wire {
  Bytes out;
  Wire& u8(std::uint8_t v) {
    out.push_back(v);
    return *this;
  }
  Wire& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Wire& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Wire& zeros(std::size_t n) {
    out.insert(out.end(), n, 0);
    return *this;
  }
  Wire& raw(std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

}  // namespace mrvd::test
