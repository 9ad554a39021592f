/*
 * Converts 256-bit numbers to and from bytes and shifts them left. A byte's place is counted from
 * the least significant end: place / 8 picks the limb and place % 8 the byte within it.
 */
#include "mrvd/common/u256.hpp"

#include <cstdio>
#include <cstdlib>

namespace mrvd {

U256 U256::from_le_bytes(std::span<const std::uint8_t, 32> bytes) {
  U256 value;
  for (std::size_t i = 0; i < 32; ++i)
    value.limbs[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
  return value;
}

U256 U256::from_be_bytes(std::span<const std::uint8_t, 32> bytes) {
  U256 value;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t from_low = 31 - i;
    value.limbs[from_low / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (from_low % 8));
  }
  return value;
}

std::array<std::uint8_t, 32> U256::to_be_bytes() const {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t from_low = 31 - i;
    bytes[i] = static_cast<std::uint8_t>(limbs[from_low / 8] >> (8 * (from_low % 8)));
  }
  return bytes;
}

U256 U256::shifted_left(unsigned bits) const {
  if (bits >= 256) {
    std::fputs("U256 shifted left by 256 bits or more\n", stderr);
    std::abort();
  }
  const unsigned limb_shift = bits / 64;
  const unsigned bit_shift = bits % 64;
  U256 out;
  for (unsigned i = 3 + 1; i-- > limb_shift;) {
    const unsigned src = i - limb_shift;
    std::uint64_t v = limbs[src] << bit_shift;
    // Skipped for a zero bit_shift because shifting a 64-bit limb by 64 is undefined. For a shift
    // of 68, limb 2 becomes limb 1 << 4 joined with the top four bits of limb 0.
    if (bit_shift != 0 && src > 0) v |= limbs[src - 1] >> (64 - bit_shift);
    out.limbs[i] = v;
  }
  return out;
}

}  // namespace mrvd
