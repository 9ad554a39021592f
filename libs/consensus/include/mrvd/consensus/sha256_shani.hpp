#pragma once

// Building blocks of the SHA-NI compression for code that runs its own rounds
// (a miner that hashes several messages side by side). Every function here
// compiles for the SHA extensions and is inlined into its caller, which must
// itself be built for them (MRVD_SHANI_TARGET) and be reached only after
// sha256_shani_supported() said yes.

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "mrvd/consensus/sha256.hpp"

#define MRVD_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define MRVD_SHANI_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace mrvd::shani {

MRVD_SHANI_INLINE __m128i byte_swap_mask() {
  return _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
}

// The instructions keep the state as ABEF and CDGH.
struct State {
  __m128i abef;
  __m128i cdgh;
};

MRVD_SHANI_INLINE State load_state(const Sha256Words& state) {
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  efgh = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(tmp, efgh, 8), _mm_blend_epi16(efgh, tmp, 0xF0)};
}

// Back to word order: ABCD and EFGH, word 0 in lane 0.
MRVD_SHANI_INLINE void unload_state(const State& s, __m128i& abcd, __m128i& efgh) {
  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  abcd = _mm_blend_epi16(feba, dchg, 0xF0);
  efgh = _mm_alignr_epi8(dchg, feba, 8);
}

MRVD_SHANI_INLINE void add_state(State& s, const State& other) {
  s.abef = _mm_add_epi32(s.abef, other.abef);
  s.cdgh = _mm_add_epi32(s.cdgh, other.cdgh);
}

// Four message words from sixteen big-endian bytes, word 0 in lane 0.
MRVD_SHANI_INLINE __m128i load_words(const std::uint8_t* bytes, __m128i mask) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), mask);
}

// The round constants of rounds 4g to 4g+3.
MRVD_SHANI_INLINE __m128i round_constants(int g) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256RoundConstants[4 * g]));
}

// Rounds 4g to 4g+3, given their schedule words with the constants added.
MRVD_SHANI_INLINE void four_rounds(State& s, __m128i words_plus_constants) {
  s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, words_plus_constants);
  s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(words_plus_constants, 0x0E));
}

// Schedule words 4g to 4g+3 (g >= 4) into w[g % 4], from the sixteen before
// them kept in w[0..3] the same way.
MRVD_SHANI_INLINE void next_words(__m128i (&w)[4], int g) {
  __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
  x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
  w[g & 3] = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
}

}  // namespace mrvd::shani

#endif
