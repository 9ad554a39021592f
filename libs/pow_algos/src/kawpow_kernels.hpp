#pragma once

// The bodies of Keccak and the KawPow core, written once. Every function here
// is forced inline into the entry points of kawpow_paths.cpp, which carry the
// target attributes of their instruction-set path, so the compiler generates
// each body once per path with that path's instructions. Include this header
// from that file only.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "mrvd/consensus/hash.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"

#define MRVD_KERNEL [[gnu::always_inline]] inline
// Lambdas are functions of their own: forcing them inline as well keeps
// their bodies inside the path's entry points.
#define MRVD_KERNEL_LAMBDA __attribute__((always_inline))

// The vector types never cross a real call (everything is inlined), so the
// note that their passing convention differs between paths does not apply.
// GCC gives it at the end of the including file, so it stays off there
// (this header is included by one file only).
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace mrvd::kawpow_kernels {

namespace {

// Sixteen 32-bit words: one 512-bit item, or one register of every lane.
// Compiled as one AVX-512 register, two AVX2 registers or four SSE2 ones.
using U32x16 = std::uint32_t __attribute__((vector_size(64)));
using U64x16 = std::uint64_t __attribute__((vector_size(128)));

// ---- Keccak ----

constexpr std::array<std::uint64_t, 24> keccak_round_constants{
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rho rotation of lane x + 5y, and where pi moves it: (x, y) -> (y, 2x + 3y).
constexpr std::array<int, 25> keccak_rho_offsets{0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                                 25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr std::array<std::size_t, 25> keccak_pi_destinations = [] {
  std::array<std::size_t, 25> out{};
  for (std::size_t x = 0; x < 5; ++x) {
    for (std::size_t y = 0; y < 5; ++y) out[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
  }
  return out;
}();

// Calls f with each index as a constant, so that table lookups and vector
// element numbers are resolved at compile time.
template <std::size_t... I, typename F>
MRVD_KERNEL void unrolled(std::index_sequence<I...>, F&& f) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}

template <typename Word>
MRVD_KERNEL Word rotl(Word x, int s) noexcept {
  return std::rotl(x, s);
}

// Keccak-f[1600] (Word = 64 bits, 24 rounds) or Keccak-f[800] (32 bits, 22
// rounds, the low halves of the round constants). Lane (x, y) is a[x + 5y].
template <typename Word, int Rounds>
MRVD_KERNEL void keccak_permute(std::array<Word, 25>& state) noexcept {
  constexpr int bits = static_cast<int>(sizeof(Word) * 8);
  std::array<Word, 25> a = state;
  for (int round = 0; round < Rounds; ++round) {
    std::array<Word, 5> c;
    unrolled(std::make_index_sequence<5>{},
             [&](auto x) MRVD_KERNEL_LAMBDA { c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20]; });
    std::array<Word, 5> d;
    unrolled(std::make_index_sequence<5>{},
             [&](auto x) MRVD_KERNEL_LAMBDA { d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1); });
    std::array<Word, 25> b;
    unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
      b[keccak_pi_destinations[i]] = rotl(static_cast<Word>(a[i] ^ d[i % 5]), keccak_rho_offsets[i] % bits);
    });
    unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
      constexpr std::size_t row = i - i % 5;
      a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
    });
    a[0] ^= static_cast<Word>(keccak_round_constants[static_cast<std::size_t>(round)]);
  }
  state = a;
}

// How a path runs Keccak-f[1600]. ScalarLanes keeps the lanes in general
// registers. VectorLanes gives each lane a vector register of its own: with
// AVX-512's 32 registers the state stays in registers, and three-input logic
// and rotations are single instructions (a vector rotation costs three
// without AVX-512, so only that path uses it).
struct ScalarLanes {
  MRVD_KERNEL static void f1600(std::array<std::uint64_t, 25>& state) noexcept {
    keccak_permute<std::uint64_t, 24>(state);
  }
};

struct VectorLanes {
  using Lane = std::uint64_t __attribute__((vector_size(16)));

  MRVD_KERNEL static Lane rotl(Lane x, int s) noexcept { return s == 0 ? x : (x << s) | (x >> (64 - s)); }

  MRVD_KERNEL static void f1600(std::array<std::uint64_t, 25>& state) noexcept {
    std::array<Lane, 25> a;
    unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA { a[i] = Lane{state[i], 0}; });
    for (std::size_t round = 0; round < 24; ++round) {
      std::array<Lane, 5> c;
      unrolled(std::make_index_sequence<5>{}, [&](auto x) MRVD_KERNEL_LAMBDA {
        c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
      });
      std::array<Lane, 5> d;
      unrolled(std::make_index_sequence<5>{},
               [&](auto x) MRVD_KERNEL_LAMBDA { d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1); });
      std::array<Lane, 25> b;
      unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
        b[keccak_pi_destinations[i]] = rotl(a[i] ^ d[i % 5], keccak_rho_offsets[i]);
      });
      unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
        constexpr std::size_t row = i - i % 5;
        a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
      });
      a[0] ^= Lane{keccak_round_constants[round], 0};
    }
    unrolled(std::make_index_sequence<25>{}, [&](auto i) MRVD_KERNEL_LAMBDA { state[i] = a[i][0]; });
  }
};

// Keccak-512 of one 64-byte value given as sixteen little-endian words: it
// fits the 72-byte rate, so one block with the padding in lane 8.
template <typename Lanes>
MRVD_KERNEL KawpowItem512 keccak512_words(const KawpowItem512& input) noexcept {
  std::array<std::uint64_t, 25> state{};
  unrolled(std::make_index_sequence<8>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
    state[i] = static_cast<std::uint64_t>(input[2 * i]) | static_cast<std::uint64_t>(input[2 * i + 1]) << 32;
  });
  state[8] = 0x8000000000000001;
  Lanes::f1600(state);
  KawpowItem512 out;
  unrolled(std::make_index_sequence<8>{}, [&](auto i) MRVD_KERNEL_LAMBDA {
    out[2 * i] = static_cast<std::uint32_t>(state[i]);
    out[2 * i + 1] = static_cast<std::uint32_t>(state[i] >> 32);
  });
  return out;
}

// Keccak-512 of 32 bytes: one block, the padding in lanes 4 and 8.
template <typename Lanes>
MRVD_KERNEL KawpowItem512 keccak512_32_bytes(const Hash256& input) noexcept {
  std::array<std::uint64_t, 25> state{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t lane = 0;
    for (int b = 7; b >= 0; --b) lane = lane << 8 | input.bytes[8 * i + static_cast<std::size_t>(b)];
    state[i] = lane;
  }
  state[4] = 0x01;
  state[8] = 0x8000000000000000;
  Lanes::f1600(state);
  KawpowItem512 out;
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint32_t>(state[i]);
    out[2 * i + 1] = static_cast<std::uint32_t>(state[i] >> 32);
  }
  return out;
}

// ---- Epoch structures ----

constexpr std::uint32_t fnv_prime = 0x01000193;
constexpr int light_cache_rounds = 3;
constexpr std::uint32_t dataset_parents = 512;
constexpr std::uint32_t words_per_item = 16;

// x mod d for any 32-bit x by two multiplications with a reciprocal taken
// once per divisor: exact for every 32-bit x and d (with a 64-bit
// reciprocal), and far shorter than a division on the dependent chain of
// parent reads.
class FastMod {
 public:
  explicit FastMod(std::uint32_t divisor) noexcept
      : reciprocal_(~std::uint64_t{0} / divisor + 1), divisor_(divisor) {}

  MRVD_KERNEL std::uint32_t operator()(std::uint32_t x) const noexcept {
    __extension__ using U128 = unsigned __int128;
    const std::uint64_t low = reciprocal_ * x;
    return static_cast<std::uint32_t>((static_cast<U128>(low) * divisor_) >> 64);
  }

 private:
  std::uint64_t reciprocal_;
  std::uint32_t divisor_;
};

MRVD_KERNEL U32x16 load16(const std::uint32_t* words) noexcept {
  U32x16 v;
  std::memcpy(&v, words, sizeof v);
  return v;
}

MRVD_KERNEL void store16(std::uint32_t* words, U32x16 v) noexcept {
  std::memcpy(words, &v, sizeof v);
}

MRVD_KERNEL KawpowItem512 xor_items(const KawpowItem512& a, const KawpowItem512& b) noexcept {
  KawpowItem512 out;
  store16(out.data(), load16(a.data()) ^ load16(b.data()));
  return out;
}

template <typename Lanes>
MRVD_KERNEL void build_light_cache(KawpowItem512* cache, std::uint32_t n, const Hash256& seed) noexcept {
  cache[0] = keccak512_32_bytes<Lanes>(seed);
  for (std::uint32_t i = 1; i < n; ++i) cache[i] = keccak512_words<Lanes>(cache[i - 1]);
  const FastMod mod_n(n);
  // Item i + lookahead keeps its first word until its own step, so the item
  // that step reads is known this far ahead and fetched from memory while
  // the hashes in between run.
  constexpr std::uint32_t lookahead = 4;
  for (int round = 0; round < light_cache_rounds; ++round) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i + lookahead < n) __builtin_prefetch(&cache[mod_n(cache[i + lookahead][0])]);
      const std::uint32_t v = mod_n(cache[i][0]);
      const std::uint32_t w = i == 0 ? n - 1 : i - 1;
      cache[i] = keccak512_words<Lanes>(xor_items(cache[w], cache[v]));
    }
  }
}

// The four 512-bit items of one 2,048-bit item run side by side: each is a
// chain of 512 dependent parent reads, so four chains keep four reads in
// flight. The word that picks the next parent is taken from the parent read
// itself rather than from the updated vector, which keeps the vector
// arithmetic off the chain.
template <typename Lanes>
MRVD_KERNEL void dataset_item_2048(const KawpowItem512* cache, const FastMod& mod_n, std::uint32_t index,
                                   std::uint32_t* out) noexcept {
  constexpr std::size_t chains = 4;
  std::array<U32x16, chains> mix;
  std::array<std::uint32_t, chains> seeds;
  std::array<std::uint32_t, chains> word;
  for (std::size_t q = 0; q < chains; ++q) {
    // Indices of 512-bit items stay below 2^32 for every epoch handled.
    const std::uint32_t item_index = index * chains + static_cast<std::uint32_t>(q);
    seeds[q] = item_index;
    KawpowItem512 first = cache[mod_n(item_index)];
    first[0] ^= item_index;
    first = keccak512_words<Lanes>(first);
    mix[q] = load16(first.data());
    word[q] = first[0];
  }
  for (std::uint32_t j = 0; j < dataset_parents; j += words_per_item) {
    unrolled(std::make_index_sequence<words_per_item>{}, [&](auto k) MRVD_KERNEL_LAMBDA {
      constexpr std::size_t next = (k + 1) % words_per_item;
      unrolled(std::make_index_sequence<chains>{}, [&](auto q) MRVD_KERNEL_LAMBDA {
        const std::uint32_t parent =
            mod_n(((seeds[q] ^ (j + static_cast<std::uint32_t>(k))) * fnv_prime) ^ word[q]);
        const std::uint32_t* p = cache[parent].data();
        const U32x16 scaled = mix[q] * fnv_prime;
        mix[q] = scaled ^ load16(p);
        word[q] = scaled[next] ^ p[next];
      });
    });
  }
  for (std::size_t q = 0; q < chains; ++q) {
    KawpowItem512 last;
    store16(last.data(), mix[q]);
    last = keccak512_words<Lanes>(last);
    std::memcpy(out + words_per_item * q, last.data(), sizeof last);
  }
}

template <typename Lanes>
MRVD_KERNEL void fill_l1_cache(const KawpowItem512* cache, std::uint32_t n,
                               std::uint32_t* l1_cache) noexcept {
  const FastMod mod_n(n);
  constexpr std::uint32_t items = kawpow_l1_cache_words / std::tuple_size_v<KawpowItem2048>;
  for (std::uint32_t i = 0; i < items; ++i) {
    dataset_item_2048<Lanes>(cache, mod_n, i, l1_cache + std::size_t{i} * std::tuple_size_v<KawpowItem2048>);
  }
}

// ---- The hash ----

constexpr std::uint32_t fnv_offset_basis = 0x811c9dc5;
constexpr std::size_t lanes = 16;
constexpr std::size_t registers = 32;
constexpr std::uint32_t rounds = 64;
constexpr std::size_t cache_accesses = 11;
constexpr std::size_t math_operations = 18;
constexpr std::size_t dataset_words_per_lane = 4;

// "rAVENCOINKAWPOW", one letter per word.
constexpr std::array<std::uint32_t, 15> kawpow_padding{0x72, 0x41, 0x56, 0x45, 0x4E, 0x43, 0x4F, 0x49,
                                                       0x4E, 0x4B, 0x41, 0x57, 0x50, 0x4F, 0x57};

MRVD_KERNEL std::uint32_t fnv1a(std::uint32_t u, std::uint32_t v) noexcept {
  return (u ^ v) * fnv_prime;
}

struct Kiss99 {
  std::uint32_t z, w, jsr, jcong;

  MRVD_KERNEL std::uint32_t operator()() noexcept {
    z = 36969 * (z & 0xffff) + (z >> 16);
    w = 18000 * (w & 0xffff) + (w >> 16);
    jcong = 69069 * jcong + 1234567;
    jsr ^= jsr << 17;
    jsr ^= jsr >> 13;
    jsr ^= jsr << 5;
    return (((z << 16) + w) ^ jcong) + jsr;
  }
};

// A merge selector, decoded: the operation (selector mod 4) and the rotation.
struct Merge {
  std::uint32_t kind;
  int rotation;
};

MRVD_KERNEL Merge decode_merge(std::uint32_t selector) noexcept {
  return {selector % 4, static_cast<int>((selector >> 16) % 31 + 1)};
}

struct CacheStep {
  std::uint32_t src;
  std::uint32_t dst;
  Merge merge;
};

struct MathStep {
  std::uint32_t src1;
  std::uint32_t src2;
  std::uint32_t kind;
  std::uint32_t dst;
  Merge merge;
};

// The random program of one period. Every round replays the same draws from
// the period's generator, so it is decoded once per hash and replayed.
struct Program {
  std::array<CacheStep, cache_accesses> cache;
  std::array<MathStep, math_operations> math;
  std::array<std::uint32_t, dataset_words_per_lane> dataset_dst;
  std::array<Merge, dataset_words_per_lane> dataset_merge;
};

MRVD_KERNEL Program decode_program(std::uint64_t period) noexcept {
  const auto lo = static_cast<std::uint32_t>(period);
  const auto hi = static_cast<std::uint32_t>(period >> 32);
  Kiss99 rng;
  rng.z = fnv1a(fnv_offset_basis, lo);
  rng.w = fnv1a(rng.z, hi);
  rng.jsr = fnv1a(rng.w, lo);
  rng.jcong = fnv1a(rng.jsr, hi);
  std::array<std::uint32_t, registers> dst_order;
  std::array<std::uint32_t, registers> src_order;
  for (std::uint32_t i = 0; i < registers; ++i) dst_order[i] = src_order[i] = i;
  for (std::uint32_t i = registers; i > 1; --i) {
    std::swap(dst_order[i - 1], dst_order[rng() % i]);
    std::swap(src_order[i - 1], src_order[rng() % i]);
  }
  std::size_t dst_counter = 0;
  std::size_t src_counter = 0;
  const auto next_dst = [&] { return dst_order[dst_counter++ % registers]; };
  const auto next_src = [&] { return src_order[src_counter++ % registers]; };

  Program program;
  for (std::size_t i = 0; i < math_operations; ++i) {
    if (i < cache_accesses) {
      CacheStep& step = program.cache[i];
      step.src = next_src();
      step.dst = next_dst();
      step.merge = decode_merge(rng());
    }
    MathStep& step = program.math[i];
    const std::uint32_t rnd = rng() % (registers * (registers - 1));
    step.src1 = rnd % registers;
    step.src2 = rnd / registers;
    if (step.src2 >= step.src1) ++step.src2;
    step.kind = rng() % 11;
    step.dst = next_dst();
    step.merge = decode_merge(rng());
  }
  for (std::size_t i = 0; i < dataset_words_per_lane; ++i) {
    program.dataset_dst[i] = i == 0 ? 0 : next_dst();
    program.dataset_merge[i] = decode_merge(rng());
  }
  return program;
}

// The vector rotations take the count from 0 to 31; a right shift by
// (32 - s) & 31 leaves a count of 0 rotating to the value itself.
MRVD_KERNEL U32x16 rotl16(U32x16 a, U32x16 s) noexcept {
  return (a << s) | (a >> ((32 - s) & 31));
}
MRVD_KERNEL U32x16 rotr16(U32x16 a, U32x16 s) noexcept {
  return (a >> s) | (a << ((32 - s) & 31));
}

MRVD_KERNEL void merge(U32x16& a, U32x16 b, Merge m) noexcept {
  switch (m.kind) {
    case 0:
      a = a * 33 + b;
      break;
    case 1:
      a = (a ^ b) * 33;
      break;
    case 2:
      a = ((a << m.rotation) | (a >> (32 - m.rotation))) ^ b;
      break;
    default:
      a = ((a >> m.rotation) | (a << (32 - m.rotation))) ^ b;
      break;
  }
}

MRVD_KERNEL U32x16 math(U32x16 a, U32x16 b, std::uint32_t kind) noexcept {
  switch (kind) {
    case 0:
      return a + b;
    case 1:
      return a * b;
    case 2: {
      const U64x16 product = __builtin_convertvector(a, U64x16) * __builtin_convertvector(b, U64x16);
      return __builtin_convertvector(product >> 32, U32x16);
    }
    case 3:
      return a < b ? a : b;
    case 4:
      return rotl16(a, b & 31);
    case 5:
      return rotr16(a, b & 31);
    case 6:
      return a & b;
    case 7:
      return a | b;
    case 8:
      return a ^ b;
    case 9: {
      U32x16 out;
      for (std::size_t l = 0; l < lanes; ++l) {
        out[l] = static_cast<std::uint32_t>(std::countl_zero(a[l]) + std::countl_zero(b[l]));
      }
      return out;
    }
    default: {
      U32x16 out;
      for (std::size_t l = 0; l < lanes; ++l) {
        out[l] = static_cast<std::uint32_t>(std::popcount(a[l]) + std::popcount(b[l]));
      }
      return out;
    }
  }
}

MRVD_KERNEL std::array<std::uint32_t, 8> load_words(std::span<const std::uint8_t, 32> bytes) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) {
    words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return words;
}

MRVD_KERNEL void store_words(const std::uint32_t* words, std::span<std::uint8_t, 32> out) noexcept {
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

// The mix is kept register by register: regs[r] holds register r of all
// sixteen lanes, so that every step of the program is one vector operation.
using Registers = std::array<U32x16, registers>;

template <typename Lanes>
MRVD_KERNEL void run_round(const KawpowEpochContext& context, const FastMod& mod_n,
                           std::uint32_t dataset_half, std::uint32_t r, const Program& program,
                           Registers& regs) noexcept {
  const std::uint32_t item_index = regs[0][r % lanes] % dataset_half;
  KawpowItem2048 item;
  dataset_item_2048<Lanes>(context.light_cache, mod_n, item_index, item.data());

  const std::uint32_t* l1 = context.l1_cache;
  for (std::size_t i = 0; i < math_operations; ++i) {
    if (i < cache_accesses) {
      const CacheStep& step = program.cache[i];
      const U32x16 offsets = regs[step.src] % static_cast<std::uint32_t>(kawpow_l1_cache_words);
      U32x16 words;
      for (std::size_t l = 0; l < lanes; ++l) words[l] = l1[offsets[l]];
      merge(regs[step.dst], words, step.merge);
    }
    const MathStep& step = program.math[i];
    merge(regs[step.dst], math(regs[step.src1], regs[step.src2], step.kind), step.merge);
  }

  for (std::size_t i = 0; i < dataset_words_per_lane; ++i) {
    U32x16 words;
    for (std::uint32_t l = 0; l < lanes; ++l) words[l] = item[((l ^ r) % lanes) * dataset_words_per_lane + i];
    merge(regs[program.dataset_dst[i]], words, program.dataset_merge[i]);
  }
}

template <typename Lanes>
MRVD_KERNEL void compute(const KawpowEpochContext& context, std::int32_t block_number,
                         std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,
                         std::span<std::uint8_t, 32> mix_out,
                         std::span<std::uint8_t, 32> final_out) noexcept {
  const auto header = load_words(header_hash);

  std::array<std::uint32_t, 25> state{};
  std::memcpy(state.data(), header.data(), sizeof header);
  state[8] = static_cast<std::uint32_t>(nonce);
  state[9] = static_cast<std::uint32_t>(nonce >> 32);
  std::memcpy(state.data() + 10, kawpow_padding.data(), sizeof kawpow_padding);
  keccak_permute<std::uint32_t, 22>(state);
  std::array<std::uint32_t, 8> state2;
  std::memcpy(state2.data(), state.data(), sizeof state2);

  Registers regs;
  const std::uint32_t z = fnv1a(fnv_offset_basis, state2[0]);
  const std::uint32_t w = fnv1a(z, state2[1]);
  for (std::uint32_t l = 0; l < lanes; ++l) {
    const std::uint32_t jsr = fnv1a(w, l);
    Kiss99 rng{z, w, jsr, fnv1a(jsr, l)};
    for (auto& reg : regs) reg[l] = rng();
  }

  const Program program = decode_program(
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(block_number)) / kawpow_period_length);
  const FastMod mod_n(static_cast<std::uint32_t>(context.light_cache_num_items));
  const auto dataset_half = static_cast<std::uint32_t>(context.full_dataset_num_items) / 2;
  for (std::uint32_t r = 0; r < rounds; ++r) run_round<Lanes>(context, mod_n, dataset_half, r, program, regs);

  U32x16 lane_hash = U32x16{} + fnv_offset_basis;
  for (const U32x16& reg : regs) lane_hash = (lane_hash ^ reg) * fnv_prime;
  std::array<std::uint32_t, 8> mix_hash;
  mix_hash.fill(fnv_offset_basis);
  for (std::size_t l = 0; l < lanes; ++l) mix_hash[l % 8] = fnv1a(mix_hash[l % 8], lane_hash[l]);

  std::array<std::uint32_t, 25> final_state{};
  std::memcpy(final_state.data(), state2.data(), sizeof state2);
  std::memcpy(final_state.data() + 8, mix_hash.data(), sizeof mix_hash);
  std::memcpy(final_state.data() + 16, kawpow_padding.data(), 9 * sizeof(std::uint32_t));
  keccak_permute<std::uint32_t, 22>(final_state);

  store_words(mix_hash.data(), mix_out);
  store_words(final_state.data(), final_out);
}

}  // namespace

}  // namespace mrvd::kawpow_kernels
