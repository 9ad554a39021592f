#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mrvd {

// Keccak as first published, over Keccak-f[1600] (24 rounds), with the
// original 0x01 ... 0x80 padding: not SHA-3, whose padding differs.
[[nodiscard]] std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> input) noexcept;
[[nodiscard]] std::array<std::uint8_t, 64> keccak512(std::span<const std::uint8_t> input) noexcept;

// Keccak-512 of one 512-bit value held as sixteen 32-bit words (each word's
// bytes little-endian, as in memory on this platform); the result the same way.
[[nodiscard]] std::array<std::uint32_t, 16> keccak512_words(
    const std::array<std::uint32_t, 16>& input) noexcept;

// The permutations, in place. Lane (x, y) is state[x + 5 * y].
void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept;
// Keccak-f[800]: 22 rounds on 32-bit lanes, with the low halves of the
// Keccak-f[1600] round constants.
void keccak_f800(std::array<std::uint32_t, 25>& state) noexcept;

}  // namespace mrvd
