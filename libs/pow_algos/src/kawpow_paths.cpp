/*
 * Compiles the same Keccak and KawPow kernels once per instruction set and picks the copy to run
 * from what the processor and operating system report. A macro stamps out a namespace of wrappers
 * for each path and gathers their addresses in a constant table. On x86-64 the CPUID bits are read
 * once and reduced to two levels, on which path support, path choice and table lookup all rest. A
 * caller can take the best path's table or name a path, which aborts the program if it can't run
 * here.
 */
#include "mrvd/pow_algos/kawpow_paths.hpp"

#include <cstdio>
#include <cstdlib>

#include "kawpow_kernels.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mrvd {

namespace {

// Each path's entries are the same forced-inline bodies under the path's
// target attribute, so each is compiled for that path's instructions while
// the rest of the program keeps to the base set.
#define MRVD_KAWPOW_PATH(name, Lanes, attributes)                                                            \
  namespace name {                                                                                           \
  attributes void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept {                              \
    kawpow_kernels::Lanes::f1600(state);                                                                     \
  }                                                                                                          \
  attributes void keccak_f800(std::array<std::uint32_t, 25>& state) noexcept {                               \
    kawpow_kernels::keccak_permute<std::uint32_t, 22>(state);                                                \
  }                                                                                                          \
  attributes KawpowItem512 keccak512_words(const KawpowItem512& input) noexcept {                            \
    return kawpow_kernels::keccak512_words<kawpow_kernels::Lanes>(input);                                    \
  }                                                                                                          \
  attributes void build_caches(KawpowItem512* light_cache, std::uint32_t n, const Hash256& seed,             \
                               std::uint32_t* l1_cache) noexcept {                                           \
    kawpow_kernels::build_light_cache<kawpow_kernels::Lanes>(light_cache, n, seed);                          \
    kawpow_kernels::fill_l1_cache<kawpow_kernels::Lanes>(light_cache, n, l1_cache);                          \
  }                                                                                                          \
  attributes KawpowItem2048 dataset_item_2048(const KawpowEpochContext& context,                             \
                                              std::uint32_t index) noexcept {                                \
    const kawpow_kernels::FastMod mod_n(static_cast<std::uint32_t>(context.light_cache_num_items));          \
    KawpowItem2048 out;                                                                                      \
    kawpow_kernels::dataset_item_2048<kawpow_kernels::Lanes>(context.light_cache, mod_n, index, out.data()); \
    return out;                                                                                              \
  }                                                                                                          \
  attributes void compute(const KawpowEpochContext& context, std::int32_t block_number,                      \
                          std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,                \
                          std::span<std::uint8_t, 32> mix_out,                                               \
                          std::span<std::uint8_t, 32> final_out) noexcept {                                  \
    kawpow_kernels::compute<kawpow_kernels::Lanes>(context, block_number, header_hash, nonce, mix_out,       \
                                                   final_out);                                               \
  }                                                                                                          \
  constexpr KawpowPathFunctions functions{&keccak_f1600, &keccak_f800,       &keccak512_words,               \
                                          &build_caches, &dataset_item_2048, &compute};                      \
  }

// The portable and AVX2 paths share the scalar lane code and differ only in the target attribute,
// empty here; AVX-512 also switches to the vector lanes. A feature added to an attribute must be
// tested in read_cpu_levels too, or its table could be handed out on a processor that lacks it.
MRVD_KAWPOW_PATH(portable, ScalarLanes, )
#if defined(__x86_64__)
MRVD_KAWPOW_PATH(avx2, ScalarLanes, __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,fma,movbe,f16c"))))
MRVD_KAWPOW_PATH(avx512, VectorLanes,
                 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,fma,movbe,f16c,avx512f,avx512bw,"
                                       "avx512cd,avx512dq,avx512vl"))))
#endif

#undef MRVD_KAWPOW_PATH

#if defined(__x86_64__)
struct CpuLevels {
  bool v3 = false;
  // Implies v3, because the avx512 target list repeats the avx2 one.
  bool v4 = false;
};

bool has(unsigned reg, int bit) {
  return (reg & (1u << bit)) != 0;
}

// The levels are set only at the end, so an early return reports neither and the portable path is
// chosen. The four registers are reused, so bits must be extracted before the next CPUID call
// overwrites them.
CpuLevels read_cpu_levels() {
  CpuLevels levels;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d)) return levels;
  const bool fma = has(c, 12), movbe = has(c, 22), popcnt = has(c, 23), osxsave = has(c, 27),
             avx = has(c, 28), f16c = has(c, 29), sse41 = has(c, 19), sse42 = has(c, 20), ssse3 = has(c, 9);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return levels;
  const bool bmi1 = has(b, 3), avx2 = has(b, 5), bmi2 = has(b, 8), avx512f = has(b, 16),
             avx512dq = has(b, 17), avx512cd = has(b, 28), avx512bw = has(b, 30), avx512vl = has(b, 31);
  // LZCNT is reported in the extended leaves. Without it the same encoding runs as BSR and gives
  // other results instead of faulting.
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d)) return levels;
  const bool lzcnt = has(c, 5);
  // XGETBV raises an invalid-opcode fault unless the operating system has enabled XSAVE, so this
  // check must stay ahead of the assembly below.
  if (!osxsave) return levels;
  // The operating system must save the vector registers the paths use:
  // XMM and YMM for AVX2, and the mask and full ZMM state for AVX-512.
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // Bits 1 and 2 are the XMM and YMM state, and both must be set. An XCR0 of 0x7 passes here but
  // fails the next test, since 0x7 & 0xe6 is 0x6; 0xe7 passes both.
  const bool ymm_state = (xcr0_lo & 0x6) == 0x6;
  // Adds bits 5 to 7: the mask registers, the upper halves of ZMM0-15, and ZMM16-31.
  const bool zmm_state = (xcr0_lo & 0xe6) == 0xe6;
  levels.v3 = ymm_state && avx && avx2 && bmi1 && bmi2 && lzcnt && popcnt && fma && movbe && f16c && sse41 &&
              sse42 && ssse3;
  levels.v4 = levels.v3 && zmm_state && avx512f && avx512dq && avx512cd && avx512bw && avx512vl;
  return levels;
}

// The local static is initialized once, even when several threads make the first call together.
const CpuLevels& cpu_levels() {
  static const CpuLevels levels = read_cpu_levels();
  return levels;
}
#endif

}  // namespace

bool kawpow_path_supported(KawpowPath path) noexcept {
  switch (path) {
    case KawpowPath::Portable:
      return true;
#if defined(__x86_64__)
    case KawpowPath::Avx2:
      return cpu_levels().v3;
    case KawpowPath::Avx512:
      return cpu_levels().v4;
#endif
    default:
      return false;
  }
}

// The widest path goes first. A processor with v4 also has v3, so asking for AVX2 first would hide
// the AVX-512 path.
KawpowPath kawpow_selected_path() noexcept {
  if (kawpow_path_supported(KawpowPath::Avx512)) return KawpowPath::Avx512;
  if (kawpow_path_supported(KawpowPath::Avx2)) return KawpowPath::Avx2;
  return KawpowPath::Portable;
}

std::string_view kawpow_path_name(KawpowPath path) noexcept {
  switch (path) {
    case KawpowPath::Portable:
      return "portable";
    case KawpowPath::Avx2:
      return "avx2";
    case KawpowPath::Avx512:
      return "avx512";
  }
  return "unknown";
}

// Support is checked before a table is handed out, because calling into a path the processor lacks
// would fail later with an illegal instruction.
const KawpowPathFunctions& kawpow_path_functions(KawpowPath path) noexcept {
  if (!kawpow_path_supported(path)) {
    std::fprintf(stderr, "KawPow path %.*s asked for on a processor without it\n",
                 static_cast<int>(kawpow_path_name(path).size()), kawpow_path_name(path).data());
    std::abort();
  }
#if defined(__x86_64__)
  if (path == KawpowPath::Avx512) return avx512::functions;
  if (path == KawpowPath::Avx2) return avx2::functions;
#endif
  // Only Portable gets this far: unsupported paths have aborted, and supported vector paths
  // returned above.
  return portable::functions;
}

const KawpowPathFunctions& kawpow_selected_functions() noexcept {
  static const KawpowPathFunctions& functions = kawpow_path_functions(kawpow_selected_path());
  return functions;
}

}  // namespace mrvd
