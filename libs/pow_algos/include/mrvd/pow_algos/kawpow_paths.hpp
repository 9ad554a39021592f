#pragma once

// Keccak and the KawPow core come in one path per instruction-set level. The
// best one this processor has is chosen once, at first use, so one binary
// runs on every x86-64 processor and uses what it finds; every path gives the
// same results, and each can be called by name so that each is tested.
// Nothing here has shared mutable state beyond that one-time choice.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "mrvd/consensus/hash.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"

namespace mrvd {

// In rising order; each level includes the one below it.
enum class KawpowPath : std::uint8_t {
  // Any processor: the x86-64 base set (SSE2) or whatever the target has.
  Portable,
  // x86-64-v3: AVX2, BMI1, BMI2, LZCNT, POPCNT, FMA, MOVBE.
  Avx2,
  // x86-64-v4: the above and AVX-512 F, BW, CD, DQ and VL.
  Avx512,
};

inline constexpr std::array<KawpowPath, 3> kawpow_all_paths{KawpowPath::Portable, KawpowPath::Avx2,
                                                            KawpowPath::Avx512};

// What the choice reads of a processor: ECX of CPUID leaf 1, EBX of leaf 7
// (subleaf 0) and ECX of leaf 0x80000001, each 0 where the processor has no
// such leaf, and XCR0 as XGETBV reads it (0 where it cannot be read).
struct KawpowCpuWords {
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint32_t extended1_ecx = 0;
  std::uint64_t xcr0 = 0;
};
// The highest path that a processor with these words can run under an
// operating system that saves the register state XCR0 names: every
// instruction set the path is compiled for, and its vector registers saved.
[[nodiscard]] KawpowPath kawpow_best_path(const KawpowCpuWords& cpu) noexcept;

// True when this processor and its operating system can run the path
// (kawpow_best_path of its cpuid and xgetbv words).
[[nodiscard]] bool kawpow_path_supported(KawpowPath path) noexcept;
// The path every entry of keccak.hpp and kawpow_core.hpp uses: the highest
// supported one.
[[nodiscard]] KawpowPath kawpow_selected_path() noexcept;
// "portable", "avx2" or "avx512".
[[nodiscard]] std::string_view kawpow_path_name(KawpowPath path) noexcept;

// The entries of one path, with the contracts of the functions of the same
// names in keccak.hpp and kawpow_core.hpp.
struct KawpowPathFunctions {
  void (*keccak_f1600)(std::array<std::uint64_t, 25>& state) noexcept;
  void (*keccak_f800)(std::array<std::uint32_t, 25>& state) noexcept;
  KawpowItem512 (*keccak512_words)(const KawpowItem512& input) noexcept;
  // Fills the n-item light cache of an epoch from its seed, then the L1
  // cache (kawpow_l1_cache_words words) from that light cache.
  void (*build_caches)(KawpowItem512* light_cache, std::uint32_t n, const Hash256& seed,
                       std::uint32_t* l1_cache) noexcept;
  KawpowItem2048 (*dataset_item_2048)(const KawpowEpochContext& context, std::uint32_t index) noexcept;
  void (*compute)(const KawpowEpochContext& context, std::int32_t block_number,
                  std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,
                  std::span<std::uint8_t, 32> mix_out, std::span<std::uint8_t, 32> final_out) noexcept;
};

// The entries of a path. Asking for a path this processor cannot run is a
// programmer error (checked; the program stops).
[[nodiscard]] const KawpowPathFunctions& kawpow_path_functions(KawpowPath path) noexcept;
// kawpow_path_functions(kawpow_selected_path()), looked up once.
[[nodiscard]] const KawpowPathFunctions& kawpow_selected_functions() noexcept;

}  // namespace mrvd
