// SHA-256d of several nonces at once through the SHA extensions. Each lane's
// rounds wait on that lane's previous round, so the lanes' rounds are
// interleaved to keep the unit busy.

#include "sha256d_lanes.hpp"

#if defined(__x86_64__)

#include "mrvd/consensus/sha256_shani.hpp"

namespace mrvd::sha256d_detail {

namespace {

constexpr std::size_t lanes = kSha256dLanes;
// Where the nonce starts in the vector of words 12-15 (tail bytes 48-63).
constexpr int nonce_word_byte = static_cast<int>(kSha256dTailNonceOffset) - 48;

// Words 12-15 of the third block with this nonce, word 12 in lane 0: the
// block's bytes 48-63 with the nonce put in, then byte-swapped per word.
MRVD_SHANI_INLINE __m128i nonce_words(__m128i bytes_without_nonce, std::uint64_t nonce, __m128i mask) {
  const __m128i placed = _mm_slli_si128(_mm_cvtsi64_si128(static_cast<long long>(nonce)), nonce_word_byte);
  return _mm_shuffle_epi8(_mm_or_si128(bytes_without_nonce, placed), mask);
}

}  // namespace

MRVD_SHANI_TARGET void hash_nonces_shani(const Sha256d& work, const std::uint64_t* nonces, Hash256* digests) {
  static_assert(nonce_word_byte == 1, "the nonce sits at bytes 1-8 of the third block's last sixteen");
  const __m128i mask = shani::byte_swap_mask();
  const std::uint8_t* third = work.tail_blocks.data();
  const shani::State midstate = shani::load_state(work.midstate);
  const shani::State early = shani::load_state(work.early_rounds);
  // Bytes 1-8 (the nonce) cleared, the rest kept.
  const __m128i keep = _mm_set_epi64x(static_cast<long long>(~0xFFULL), static_cast<long long>(0xFFULL));
  const __m128i tail_bytes =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(third + 48)), keep);

  // Third block, from round 12: the rounds before read no nonce byte.
  shani::State s[lanes];
  __m128i w[lanes][4];
#pragma GCC unroll 4
  for (std::size_t l = 0; l < lanes; ++l) {
    s[l] = early;
    w[l][0] = shani::load_words(third, mask);
    w[l][1] = shani::load_words(third + 16, mask);
    w[l][2] = shani::load_words(third + 32, mask);
    w[l][3] = nonce_words(tail_bytes, nonces[l], mask);
  }
#pragma GCC unroll 16
  for (int g = 3; g < 16; ++g) {
#pragma GCC unroll 4
    for (std::size_t l = 0; l < lanes; ++l) {
      if (g >= 4) shani::next_words(w[l], g);
      shani::four_rounds(s[l], _mm_add_epi32(w[l][g & 3], shani::round_constants(g)));
    }
  }

  // Fourth block: one schedule for every nonce, read as it stands.
  shani::State after_third[lanes];
#pragma GCC unroll 4
  for (std::size_t l = 0; l < lanes; ++l) {
    shani::add_state(s[l], midstate);
    after_third[l] = s[l];
  }
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    const __m128i words =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(work.closing_schedule.data() + 4 * g));
#pragma GCC unroll 4
    for (std::size_t l = 0; l < lanes; ++l) shani::four_rounds(s[l], words);
  }

  // Second hash: the first digest's words, then the constant padding of a
  // 32-byte message, whose words 8-15 need no schedule of their own.
  const shani::State initial = shani::load_state(kSha256InitialState);
  const __m128i padding_low = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
  const __m128i padding_high = _mm_set_epi32(256, 0, 0, 0);
#pragma GCC unroll 4
  for (std::size_t l = 0; l < lanes; ++l) {
    shani::add_state(s[l], after_third[l]);
    shani::unload_state(s[l], w[l][0], w[l][1]);
    w[l][2] = padding_low;
    w[l][3] = padding_high;
    s[l] = initial;
  }
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
#pragma GCC unroll 4
    for (std::size_t l = 0; l < lanes; ++l) {
      if (g >= 4) shani::next_words(w[l], g);
      shani::four_rounds(s[l], _mm_add_epi32(w[l][g & 3], shani::round_constants(g)));
    }
  }
#pragma GCC unroll 4
  for (std::size_t l = 0; l < lanes; ++l) {
    shani::add_state(s[l], initial);
    __m128i abcd, efgh;
    shani::unload_state(s[l], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digests[l].bytes.data()), _mm_shuffle_epi8(abcd, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digests[l].bytes.data() + 16), _mm_shuffle_epi8(efgh, mask));
  }
}

}  // namespace mrvd::sha256d_detail

#endif
