#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mrvd {

// Remainder bits and range multiplier of the block filter's Golomb-Rice set.
inline constexpr unsigned kGolombRiceBits = 19;
inline constexpr std::uint64_t kGolombRangeMultiplier = 784931;

// Golomb-Rice codes of the differences between consecutive `sorted_values`
// (ascending; the first is taken against 0) with `rice_bits` remainder bits
// (below 64): per difference d, (d >> rice_bits) one-bits, a zero-bit, then
// the low `rice_bits` bits of d, most significant first. Bits fill bytes from
// the most significant bit down; the last byte is padded with zero bits. The
// output grows with the quotients, so callers keep values within a range of
// about count << rice_bits.
[[nodiscard]] std::vector<std::uint8_t> golomb_rice_encode(std::span<const std::uint64_t> sorted_values,
                                                           unsigned rice_bits);

}  // namespace mrvd
