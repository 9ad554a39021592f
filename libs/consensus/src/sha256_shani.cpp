// The SHA-NI compression path. Only this file is built for the SHA
// extensions, so the rest of the program runs on any x86-64 processor; the
// path is chosen at run time after cpuid says the processor has them.

#include "sha256_paths.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#define MRVD_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define MRVD_SHANI_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace mrvd::sha256_detail {

namespace {

MRVD_SHANI_INLINE __m128i byte_swap_mask() {
  return _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
}

// The instructions keep the state as ABEF and CDGH.
struct ShaNiState {
  __m128i abef;
  __m128i cdgh;
};

MRVD_SHANI_INLINE ShaNiState load_state(const Sha256Words& state) {
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  efgh = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(tmp, efgh, 8), _mm_blend_epi16(efgh, tmp, 0xF0)};
}

// Back to word order: ABCD and EFGH, word 0 in lane 0.
MRVD_SHANI_INLINE void unload_state(const ShaNiState& s, __m128i& abcd, __m128i& efgh) {
  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  abcd = _mm_blend_epi16(feba, dchg, 0xF0);
  efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// One block of sixteen message words, four per vector, word 0 in lane 0.
MRVD_SHANI_INLINE void compress_block(ShaNiState& s, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  const ShaNiState saved = s;
  __m128i w[4] = {w0, w1, w2, w3};
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    if (g >= 4) {
      // Words 4g..4g+3 of the schedule from the previous sixteen.
      __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
      x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
      w[g & 3] = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
    }
    __m128i msg =
        _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, msg);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, msg);
  }
  s.abef = _mm_add_epi32(s.abef, saved.abef);
  s.cdgh = _mm_add_epi32(s.cdgh, saved.cdgh);
}

MRVD_SHANI_INLINE __m128i load_words(const std::uint8_t* bytes, __m128i mask) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), mask);
}

MRVD_SHANI_INLINE void compress_bytes(ShaNiState& s, const std::uint8_t* blocks, std::size_t block_count) {
  const __m128i mask = byte_swap_mask();
  for (std::size_t block = 0; block < block_count; ++block, blocks += 64) {
    compress_block(s, load_words(blocks, mask), load_words(blocks + 16, mask), load_words(blocks + 32, mask),
                   load_words(blocks + 48, mask));
  }
}

}  // namespace

MRVD_SHANI_TARGET void compress_shani(Sha256Words& state, const std::uint8_t* blocks,
                                      std::size_t block_count) {
  ShaNiState s = load_state(state);
  compress_bytes(s, blocks, block_count);
  __m128i abcd, efgh;
  unload_state(s, abcd, efgh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), efgh);
}

MRVD_SHANI_TARGET Hash256 sha256d_finish_shani(const Sha256Words& midstate, const std::uint8_t* padded_blocks,
                                               std::size_t block_count) {
  ShaNiState first = load_state(midstate);
  compress_bytes(first, padded_blocks, block_count);
  // The first digest's words are the second message's words 0-7 as they
  // stand; words 8-15 are the padding of a 32-byte message.
  __m128i abcd, efgh;
  unload_state(first, abcd, efgh);
  ShaNiState second = load_state(kSha256InitialState);
  compress_block(second, abcd, efgh, _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)),
                 _mm_set_epi32(256, 0, 0, 0));
  unload_state(second, abcd, efgh);
  const __m128i mask = byte_swap_mask();
  Hash256 digest;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest.bytes.data()), _mm_shuffle_epi8(abcd, mask));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest.bytes.data() + 16), _mm_shuffle_epi8(efgh, mask));
  return digest;
}

}  // namespace mrvd::sha256_detail

#endif
