#pragma once

// The per-period program generator of KawPow: the KISS99 generator, FNV-1a and
// the shuffled register orders that pick each round's registers. The GPU
// kernel writer draws from the same sequence as the processor's rounds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace mrvd {

inline constexpr std::uint32_t kawpow_fnv_offset_basis = 0x811c9dc5;
inline constexpr std::uint32_t kawpow_fnv_prime = 0x01000193;
inline constexpr std::uint32_t kawpow_registers = 32;

[[nodiscard]] constexpr std::uint32_t kawpow_fnv1a(std::uint32_t h, std::uint32_t d) noexcept {
  return (h ^ d) * kawpow_fnv_prime;
}

struct KawpowKiss99 {
  std::uint32_t z, w, jsr, jcong;

  constexpr std::uint32_t operator()() noexcept {
    z = 36969 * (z & 0xffff) + (z >> 16);
    w = 18000 * (w & 0xffff) + (w >> 16);
    jcong = 69069 * jcong + 1234567;
    jsr ^= jsr << 17;
    jsr ^= jsr >> 13;
    jsr ^= jsr << 5;
    return (((z << 16) + w) ^ jcong) + jsr;
  }
};

// A period's generator and register orders, as every round starts them.
struct KawpowProgramState {
  KawpowKiss99 rng{};
  std::array<std::uint32_t, kawpow_registers> dst_order{};
  std::array<std::uint32_t, kawpow_registers> src_order{};
  std::size_t dst_counter = 0;
  std::size_t src_counter = 0;

  constexpr explicit KawpowProgramState(std::uint64_t period) noexcept {
    const auto lo = static_cast<std::uint32_t>(period);
    const auto hi = static_cast<std::uint32_t>(period >> 32);
    rng.z = kawpow_fnv1a(kawpow_fnv_offset_basis, lo);
    rng.w = kawpow_fnv1a(rng.z, hi);
    rng.jsr = kawpow_fnv1a(rng.w, lo);
    rng.jcong = kawpow_fnv1a(rng.jsr, hi);
    for (std::uint32_t i = 0; i < kawpow_registers; ++i) dst_order[i] = src_order[i] = i;
    for (std::uint32_t i = kawpow_registers; i > 1; --i) {
      std::swap(dst_order[i - 1], dst_order[rng() % i]);
      std::swap(src_order[i - 1], src_order[rng() % i]);
    }
  }

  constexpr std::uint32_t next_dst() noexcept { return dst_order[dst_counter++ % kawpow_registers]; }
  constexpr std::uint32_t next_src() noexcept { return src_order[src_counter++ % kawpow_registers]; }
};

}  // namespace mrvd
