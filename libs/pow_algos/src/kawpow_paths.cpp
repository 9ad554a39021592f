/*
 * Builds the same KawPow code once per instruction set and chooses among the builds at run time.
 * The processor's CPUID and XCR0 words are read once, kawpow_best_path turns them into a path, and
 * callers get a constant table of function pointers for that path. The choice depends on nothing
 * but the words passed in, so it can be tried with made-up processors. The detected path and the
 * selected table are kept in function-local statics after first use. Off x86-64 the portable table
 * is the one that exists.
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

// The empty last argument adds no target attribute, so this path stays on the program's base
// instructions and needs no processor check. The avx2 path uses ScalarLanes too and differs from
// it by the attribute alone.
MRVD_KAWPOW_PATH(portable, ScalarLanes, )
#if defined(__x86_64__)
MRVD_KAWPOW_PATH(avx2, ScalarLanes, __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,fma,movbe,f16c"))))
MRVD_KAWPOW_PATH(avx512, VectorLanes,
                 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,fma,movbe,f16c,avx512f,avx512bw,"
                                       "avx512cd,avx512dq,avx512vl"))))
#endif

#undef MRVD_KAWPOW_PATH

// Intel's CPUID bits of what the AVX2 and AVX-512 paths are compiled for.
constexpr std::uint32_t bit(int n) {
  // Unsigned because kAvx512vl needs bit 31; n must stay within 0 to 31, since a wider shift is
  // undefined.
  return 1u << n;
}
// Leaf 1, ECX.
constexpr std::uint32_t kSsse3 = bit(9), kFma = bit(12), kSse41 = bit(19), kSse42 = bit(20), kMovbe = bit(22),
                        kPopcnt = bit(23), kOsxsave = bit(27), kAvx = bit(28), kF16c = bit(29);
// Leaf 7 (subleaf 0), EBX.
constexpr std::uint32_t kBmi1 = bit(3), kAvx2 = bit(5), kBmi2 = bit(8), kAvx512f = bit(16),
                        kAvx512dq = bit(17), kAvx512cd = bit(28), kAvx512bw = bit(30), kAvx512vl = bit(31);
// Leaf 0x80000001, ECX.
constexpr std::uint32_t kLzcnt = bit(5);
// XCR0: the register state the operating system saves. SSE is XMM, AVX the
// upper halves of YMM; AVX-512 also needs the mask registers, the upper
// halves of ZMM0-15 and all of ZMM16-31.
constexpr std::uint64_t kXcr0Sse = bit(1), kXcr0Avx = bit(2), kXcr0Opmask = bit(5), kXcr0ZmmHi256 = bit(6),
                        kXcr0Hi16Zmm = bit(7);

// The avx2 target also turns on AVX, SSE4.2, SSE4.1 and SSSE3, so they are required although the
// target string doesn't name them. A feature added to that string needs its bit in these masks as
// well, or a processor lacking it would be given code it can't run.
constexpr std::uint32_t kAvx2Leaf1 =
    kSsse3 | kFma | kSse41 | kSse42 | kMovbe | kPopcnt | kOsxsave | kAvx | kF16c;
constexpr std::uint32_t kAvx2Leaf7 = kBmi1 | kAvx2 | kBmi2;
// Holds just what AVX-512 adds; kawpow_best_path tests it after the AVX2 masks have passed.
constexpr std::uint32_t kAvx512Leaf7 = kAvx512f | kAvx512dq | kAvx512cd | kAvx512bw | kAvx512vl;
constexpr std::uint64_t kAvx2State = kXcr0Sse | kXcr0Avx;
// Comes to 0xE6, against 0x06 for kAvx2State. An XCR0 of 0x07 therefore allows AVX2 but not
// AVX-512.
constexpr std::uint64_t kAvx512State = kAvx2State | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;

// Compares with bits instead of testing for non-zero, so a partial match fails: word 0x02 against
// bits 0x06 gives 0x02, which is false.
bool has_all(std::uint64_t word, std::uint64_t bits) {
  return (word & bits) == bits;
}

#if defined(__x86_64__)
// When a leaf isn't available the cpuid helper returns 0 and the field keeps its initial value.
KawpowCpuWords read_cpu_words() {
  KawpowCpuWords cpu;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) cpu.leaf1_ecx = c;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) cpu.leaf7_ebx = b;
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) cpu.extended1_ecx = c;
  // XGETBV raises an invalid-opcode fault while OSXSAVE is clear, so this test has to come first.
  if (has_all(cpu.leaf1_ecx, kOsxsave)) {
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    // ECX = 0 selects XCR0, which comes back split across EDX:EAX.
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    // The cast precedes the shift because shifting a 32-bit value by 32 is undefined.
    cpu.xcr0 = static_cast<std::uint64_t>(xcr0_hi) << 32 | xcr0_lo;
  }
  return cpu;
}

// The static is initialised once even if several threads call first, so CPUID isn't repeated.
KawpowPath best_path() {
  static const KawpowPath best = kawpow_best_path(read_cpu_words());
  return best;
}
#endif

}  // namespace

KawpowPath kawpow_best_path(const KawpowCpuWords& cpu) noexcept {
  // kAvx2Leaf1 holds OSXSAVE: without it the operating system has not turned
  // XSAVE on, and XCR0 says nothing.
  if (!has_all(cpu.leaf1_ecx, kAvx2Leaf1) || !has_all(cpu.leaf7_ebx, kAvx2Leaf7) ||
      !has_all(cpu.extended1_ecx, kLzcnt) || !has_all(cpu.xcr0, kAvx2State)) {
    return KawpowPath::Portable;
  }
  // A processor with AVX-512 still gets the AVX2 path when the operating system doesn't save the
  // ZMM and mask registers.
  if (!has_all(cpu.leaf7_ebx, kAvx512Leaf7) || !has_all(cpu.xcr0, kAvx512State)) return KawpowPath::Avx2;
  return KawpowPath::Avx512;
}

bool kawpow_path_supported(KawpowPath path) noexcept {
  switch (path) {
    case KawpowPath::Portable:
      return true;
#if defined(__x86_64__)
    case KawpowPath::Avx2:
    case KawpowPath::Avx512:
      // Relies on the enumerators rising from Portable through Avx2 to Avx512, each needing all
      // that the one before needs. With best_path() at Avx2, Avx2 passes and Avx512 doesn't.
      return path <= best_path();
#endif
    // Takes values outside the enumeration and, off x86-64, the two vector paths.
    default:
      return false;
  }
}

// Tries the widest path first and ends at Portable, so its result passes the check in
// kawpow_path_functions.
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
  // Reached just for a value cast from outside the enumerators.
  return "unknown";
}

// An unsupported path ends the program here with a message, before its code could stop on an
// illegal instruction.
const KawpowPathFunctions& kawpow_path_functions(KawpowPath path) noexcept {
  if (!kawpow_path_supported(path)) {
    // A string_view needn't end in a null byte, so the length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "KawPow path %.*s asked for on a processor without it\n",
                 static_cast<int>(kawpow_path_name(path).size()), kawpow_path_name(path).data());
    std::abort();
  }
#if defined(__x86_64__)
  if (path == KawpowPath::Avx512) return avx512::functions;
  if (path == KawpowPath::Avx2) return avx2::functions;
#endif
  return portable::functions;
}

// The reference binds to a constexpr table at namespace scope, so callers may keep it for the life
// of the program.
const KawpowPathFunctions& kawpow_selected_functions() noexcept {
  static const KawpowPathFunctions& functions = kawpow_path_functions(kawpow_selected_path());
  return functions;
}

}  // namespace mrvd
