#pragma once

#include <cstdint>
#include <span>

namespace mrvd {

// SipHash-2-4 with the 128-bit key (k0, k1) of `data`, as published by
// Aumasson and Bernstein: k0 and k1 are the key's first and last 8 bytes
// read little-endian, and the result is the 64-bit output value.
[[nodiscard]] std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1,
                                        std::span<const std::uint8_t> data) noexcept;

}  // namespace mrvd
