/*
 * Computes the double SHA-256 of a block header for many nonces while repeating as little work as
 * possible. sha256d_prepare absorbs the first 128 header bytes into a midstate, pads the rest into
 * two tail blocks and runs precompute for the parts that no nonce touches. After that,
 * sha256d_hash_nonces hashes a group of nonces through the path chosen for this processor, and
 * sha256d_hash_nonce hashes a single one from the midstate.
 */
#include "mrvd/miner/sha256d_hasher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mrvd/common/codec.hpp"
#include "sha256d_lanes.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t kHeaderBits = kHeaderSize * 8;  // 1,736
// Words 0-11 of the third block are header bytes 128-175; the nonce starts at 177.
constexpr int kRoundsBeforeNonce = 12;
// The nonce starts at tail byte 177 - 128 = 49, inside word 12 (bytes 48-51), so rounds 0-11 never
// see it.
static_assert(kSha256dTailNonceOffset >= 4 * kRoundsBeforeNonce);

std::uint32_t load_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void load_block(const std::uint8_t* bytes, std::uint32_t (&words)[16]) {
  for (std::size_t t = 0; t < 16; ++t) words[t] = load_be32(bytes + 4 * t);
}

void add_round_constants(std::uint32_t (&schedule)[64]) {
  for (std::size_t t = 0; t < 64; ++t) schedule[t] += kSha256RoundConstants[t];
}

// The parts of every try that no nonce changes.
void precompute(Sha256d& work) {
  std::uint32_t message[16];
  std::uint32_t schedule[64];
  // Whatever nonce bytes are in the tail now reach only schedule entries 12 and up, and this
  // block's rounds stop before those.
  load_block(work.tail_blocks.data(), message);
  sha256_expand_schedule(message, schedule);
  add_round_constants(schedule);
  work.early_rounds = work.midstate;
  sha256_rounds(work.early_rounds, schedule, 0, kRoundsBeforeNonce);

  load_block(work.tail_blocks.data() + 64, message);
  sha256_expand_schedule(message, schedule);
  add_round_constants(schedule);
  // The round constants are already added, so the lanes can feed these 64 words straight into the
  // rounds.
  std::copy(std::begin(schedule), std::end(schedule), work.closing_schedule.begin());
}

}  // namespace

namespace sha256d_detail {

// Plain version, one lane after another. It leaves work unchanged by putting each nonce into its
// own copy of the third block.
void hash_nonces_portable(const Sha256d& work, const std::uint64_t* nonces, Hash256* digests) {
  for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) {
    std::array<std::uint8_t, 64> third;
    std::copy_n(work.tail_blocks.begin(), 64, third.begin());
    for (std::size_t i = 0; i < 8; ++i) {
      // The nonce is stored low byte first: 0x0102 puts 0x02 at tail byte 49 and 0x01 at byte 50.
      third[kSha256dTailNonceOffset + i] = static_cast<std::uint8_t>(nonces[lane] >> (8 * i));
    }
    std::uint32_t message[16];
    std::uint32_t schedule[64];
    load_block(third.data(), message);
    sha256_expand_schedule(message, schedule);
    add_round_constants(schedule);
    Sha256Words working = work.early_rounds;
    sha256_rounds(working, schedule, kRoundsBeforeNonce, 64);
    // SHA-256 adds the state from before the block's first round, so this has to be midstate and
    // not early_rounds.
    Sha256Words first = work.midstate;
    for (std::size_t i = 0; i < 8; ++i) first[i] += working[i];

    working = first;
    sha256_rounds(working, work.closing_schedule, 0, 64);
    for (std::size_t i = 0; i < 8; ++i) first[i] += working[i];

    // The 32-byte first digest as one padded block: eight digest words, the 0x80 end mark, zeros,
    // and the length of 256 bits.
    const std::uint32_t second_message[16] = {first[0], first[1], first[2],   first[3], first[4], first[5],
                                              first[6], first[7], 0x80000000, 0,        0,        0,
                                              0,        0,        0,          256};
    sha256_expand_schedule(second_message, schedule);
    add_round_constants(schedule);
    working = kSha256InitialState;
    sha256_rounds(working, schedule, 0, 64);
    Sha256Words second = kSha256InitialState;
    for (std::size_t i = 0; i < 8; ++i) second[i] += working[i];
    digests[lane] = sha256_state_digest(second);
  }
}

}  // namespace sha256d_detail

// Returns nothing when the header's bits don't decode to a target.
std::optional<Sha256d> sha256d_prepare(const BlockHeader& header) {
  const auto target = target_from_compact(header.bits);
  if (!target) return std::nullopt;

  ByteBuffer encoded;
  encode_header(header, encoded);

  Sha256d work;
  work.target = target->to_be_bytes();
  work.midstate = kSha256InitialState;
  sha256_compress(work.midstate, std::span(encoded).first(128));
  work.absorbed = 128;
  std::copy(encoded.begin() + 128, encoded.end(), work.tail_blocks.begin());
  // The end mark follows the 217 - 128 = 89 header bytes in the tail. The length then fills the
  // last eight bytes, high byte first: 1,736 is 0x06C8, so byte 126 is 0x06 and byte 127 is 0xC8.
  work.tail_blocks[kSha256dTailSize] = 0x80;
  for (int i = 0; i < 8; ++i)
    work.tail_blocks[120 + i] = static_cast<std::uint8_t>(kHeaderBits >> (56 - 8 * i));
  precompute(work);
  return work;
}

// Writes the nonce into work itself, so threads must not share one work here. The nonce left
// behind does no harm to later calls, as every path replaces those bytes.
Hash256 sha256d_hash_nonce(Sha256d& work, std::uint64_t nonce) {
  for (std::size_t i = 0; i < 8; ++i) {
    work.tail_blocks[kSha256dTailNonceOffset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  }
  return sha256d_finish(work.midstate, work.tail_blocks);
}

// Asking for the SHA-NI path where it can't run ends the process, as its instructions would be
// illegal there.
Sha256dLanesFn sha256d_lanes_function(Sha256Path path) {
  if (path == Sha256Path::Portable) return &sha256d_detail::hash_nonces_portable;
#if defined(__x86_64__)
  if (sha256_shani_supported()) return &sha256d_detail::hash_nonces_shani;
#endif
  std::fputs("SHA-NI hashing asked for on a processor without it\n", stderr);
  std::abort();
}

std::array<Hash256, kSha256dLanes> sha256d_hash_nonces(
    const Sha256d& work, const std::array<std::uint64_t, kSha256dLanes>& nonces) {
  // Chosen on the first call and kept for the life of the process.
  static const Sha256dLanesFn hash = sha256d_lanes_function(sha256_selected_path());
  std::array<Hash256, kSha256dLanes> digests;
  hash(work, nonces.data(), digests.data());
  return digests;
}

}  // namespace mrvd
