/*
 * Computes SHA-256 and double SHA-256, either over a stream of bytes or from a saved midstate. The
 * Sha256 class buffers input into 64-byte blocks and passes them to a compression function, which
 * folds them into the eight-word state. Two implementations exist, portable and SHA-NI; cpuid is
 * asked once and the free functions keep their choice in a static. Both paths must give identical
 * digests, so a change to one has to be matched in the other.
 */
#include "mrvd/consensus/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "sha256_paths.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mrvd {

namespace sha256_detail {

namespace {

// Bytes 01 02 03 04 load as 0x01020304 on a host of either byte order. The casts come before the
// shifts because a byte promotes to signed int, where shifting into the top bit is unwanted.
std::uint32_t load_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// One block given as its sixteen message words.
void compress_words(Sha256Words& state, const std::uint32_t (&message)[16]) {
  std::uint32_t w[64];
  sha256_expand_schedule(message, w);
  for (int t = 0; t < 64; ++t) w[t] += kRoundConstants[t];
  Sha256Words working = state;
  sha256_rounds(working, w, 0, 64);
  for (std::size_t i = 0; i < 8; ++i) state[i] += working[i];
}

}  // namespace

// Continues from the state passed in and updates it in place, so successive calls chain. Zero
// blocks leave it unchanged.
void compress_portable(Sha256Words& state, const std::uint8_t* blocks, std::size_t block_count) {
  for (std::size_t block = 0; block < block_count; ++block, blocks += 64) {
    std::uint32_t message[16];
    for (int t = 0; t < 16; ++t) message[t] = load_be32(blocks + 4 * t);
    compress_words(state, message);
  }
}

// Expects blocks that already carry the final padding and length; none is added here. The caller's
// midstate isn't modified, so it can serve many different tails.
Hash256 sha256d_finish_portable(const Sha256Words& midstate, const std::uint8_t* padded_blocks,
                                std::size_t block_count) {
  Sha256Words first = midstate;
  compress_portable(first, padded_blocks, block_count);
  // The digest's words are the second message's first eight words as they stand.
  std::uint32_t message[16] = {first[0], first[1], first[2],   first[3], first[4], first[5],
                               first[6], first[7], 0x80000000, 0,        0,        0,
                               0,        0,        0,          256};
  // The outer hash is a message of its own, 32 bytes or 256 bits long, so it starts from the
  // initial state and not from the midstate.
  Sha256Words second = kSha256InitialState;
  compress_words(second, message);
  return sha256_state_digest(second);
}

}  // namespace sha256_detail

// Yields the plain schedule: round constants are not included, and callers add them before
// sha256_rounds. Word 16, for instance, is built from words 0, 1, 9 and 14.
void sha256_expand_schedule(std::span<const std::uint32_t, 16> message,
                            std::span<std::uint32_t, 64> schedule) {
  std::copy(message.begin(), message.end(), schedule.begin());
  for (std::size_t t = 16; t < 64; ++t) {
    const std::uint32_t w15 = schedule[t - 15];
    const std::uint32_t w2 = schedule[t - 2];
    const std::uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
    const std::uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
    schedule[t] = schedule[t - 16] + s0 + schedule[t - 7] + s1;
  }
}

// Runs rounds first up to but not including last, so 0 to 16 followed by 16 to 64 equals one run
// of 0 to 64. Adding the starting state back is left to the caller, as compress_words does.
void sha256_rounds(Sha256Words& working, std::span<const std::uint32_t, 64> schedule_plus_constants,
                   int first, int last) {
  std::uint32_t a = working[0], b = working[1], c = working[2], d = working[3];
  std::uint32_t e = working[4], f = working[5], g = working[6], h = working[7];
  for (int t = first; t < last; ++t) {
    const std::uint32_t big_s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t ch = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + big_s1 + ch + schedule_plus_constants[static_cast<std::size_t>(t)];
    const std::uint32_t big_s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = big_s0 + maj;
    // The shift runs from h towards a so that each variable takes its neighbour's old value. e
    // must be set before d is overwritten, and a comes last.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  working = {a, b, c, d, e, f, g, h};
}

bool sha256_shani_supported() {
#if defined(__x86_64__)
  // The static runs the cpuid queries on the first call alone, and its initialisation is
  // thread-safe.
  static const bool supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // This query overwrites the registers, so the leaf 1 flags are taken out above. The SHA flag
    // isn't enough alone, as the path also uses SSSE3 byte shuffles.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return supported;
#else
  return false;
#endif
}

Sha256Path sha256_selected_path() {
  return sha256_shani_supported() ? Sha256Path::ShaNi : Sha256Path::Portable;
}

Sha256CompressFn sha256_compress_function(Sha256Path path) {
#if defined(__x86_64__)
  if (path == Sha256Path::ShaNi) {
    // An explicit request is not silently downgraded to the portable path; running the
    // instructions on a processor without them would fault.
    if (!sha256_shani_supported()) {
      std::fputs("SHA-NI compression asked for on a processor without it\n", stderr);
      std::abort();
    }
    return &sha256_detail::compress_shani;
  }
#else
  if (path == Sha256Path::ShaNi) {
    std::fputs("SHA-NI compression asked for on a processor without it\n", stderr);
    std::abort();
  }
#endif
  return &sha256_detail::compress_portable;
}

// Going through sha256_compress_function applies the same processor check and keeps both choices
// on one path.
Sha256dFinishFn sha256d_finish_function(Sha256Path path) {
  return sha256_compress_function(path) == &sha256_detail::compress_portable
             ? &sha256_detail::sha256d_finish_portable
#if defined(__x86_64__)
             : &sha256_detail::sha256d_finish_shani;
#else
             : &sha256_detail::sha256d_finish_portable;
#endif
}

// The length is divided by 64, so bytes past the last whole block would be ignored. Pass complete,
// padded blocks.
Hash256 sha256d_finish(const Sha256Words& midstate, std::span<const std::uint8_t> padded_blocks) {
  static const Sha256dFinishFn finish = sha256d_finish_function(sha256_selected_path());
  return finish(midstate, padded_blocks.data(), padded_blocks.size() / 64);
}

void sha256_compress(Sha256Words& state, std::span<const std::uint8_t> blocks) {
  static const Sha256CompressFn compress = sha256_compress_function(sha256_selected_path());
  compress(state, blocks.data(), blocks.size() / 64);
}

Hash256 sha256_state_digest(const Sha256Words& state) {
  Hash256 digest;
  for (std::size_t i = 0; i < 8; ++i) {
    digest.bytes[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
    digest.bytes[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    digest.bytes[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    digest.bytes[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
  return digest;
}

// A midstate holds no buffered bytes, so the count must be a multiple of 64; otherwise update
// would treat an empty buffer as partly filled. The count must cover all bytes already hashed,
// because finish encodes it as the message length.
Sha256 Sha256::from_midstate(const Sha256Words& state, std::uint64_t byte_count) {
  if (byte_count % 64 != 0) {
    std::fputs("SHA-256 midstate must end on a block boundary\n", stderr);
    std::abort();
  }
  Sha256 hasher;
  hasher.state_ = state;
  hasher.count_ = byte_count;
  return hasher;
}

// With 60 bytes pending and 10 arriving, 4 complete the block, which is compressed, and the other
// 6 are kept in the buffer.
Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  std::size_t used = static_cast<std::size_t>(count_ % 64);
  count_ += data.size();
  if (used != 0) {
    const std::size_t fill = std::min(data.size(), 64 - used);
    std::copy_n(data.data(), fill, buffer_.data() + used);
    data = data.subspan(fill);
    // The block is still incomplete, and compressing it now would mix in leftover buffer bytes.
    if (used + fill < 64) return *this;
    compress_(state_, buffer_.data(), 1);
  }
  const std::size_t whole = data.size() / 64;
  // Whole blocks are compressed straight from the caller's memory without passing through the
  // buffer.
  if (whole != 0) compress_(state_, data.data(), whole);
  const auto tail = data.subspan(whole * 64);
  std::copy(tail.begin(), tail.end(), buffer_.begin());
  return *this;
}

// Pads inside the live state and buffer and doesn't reset them, so the object can't go on hashing
// the same message afterwards.
Hash256 Sha256::finish() {
  const std::uint64_t bit_length = count_ * 8;
  std::size_t used = static_cast<std::size_t>(count_ % 64);
  buffer_[used++] = 0x80;
  // The length needs the last 8 bytes. With 55 pending bytes the marker makes 56 and all fits in
  // one block; with 56 it makes 57, so this block is zero-filled and the length goes into another.
  if (used > 56) {
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(used), buffer_.end(), 0);
    compress_(state_, buffer_.data(), 1);
    used = 0;
  }
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(used), buffer_.begin() + 56, 0);
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
  compress_(state_, buffer_.data(), 1);
  return sha256_state_digest(state_);
}

Hash256 sha256(std::span<const std::uint8_t> data) {
  return Sha256().update(data).finish();
}

Hash256 sha256d(std::span<const std::uint8_t> data) {
  const Hash256 first = sha256(data);
  return sha256(first.bytes);
}

}  // namespace mrvd
