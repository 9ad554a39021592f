// The SHA-NI compression path. Only the SHA-NI paths are built for the SHA
// extensions, so the rest of the program runs on any x86-64 processor; the
// path is chosen at run time after cpuid says the processor has them.

#include "sha256_paths.hpp"

#if defined(__x86_64__)

#include "mrvd/consensus/sha256_shani.hpp"

namespace mrvd::sha256_detail {

namespace {

using shani::byte_swap_mask;
using shani::load_state;
using shani::load_words;
using shani::unload_state;
using ShaNiState = shani::State;

// One block of sixteen message words, four per vector, word 0 in lane 0.
MRVD_SHANI_INLINE void compress_block(ShaNiState& s, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  const ShaNiState saved = s;
  __m128i w[4] = {w0, w1, w2, w3};
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    if (g >= 4) shani::next_words(w, g);
    shani::four_rounds(s, _mm_add_epi32(w[g & 3], shani::round_constants(g)));
  }
  shani::add_state(s, saved);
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
