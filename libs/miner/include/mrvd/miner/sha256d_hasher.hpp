#pragma once

// SHA-256d of a 217-byte header with a changing nonce, from a midstate: the
// first 128 header bytes are compressed once per job, and each try does only
// the two tail blocks and the second hash (three compressions, no allocation).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "mrvd/common/hash256.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/sha256.hpp"

namespace mrvd {

inline constexpr std::size_t kSha256dTailSize = 89;         // header bytes 128-216
inline constexpr std::size_t kSha256dTailNonceOffset = 49;  // header byte 177
// Nonces that sha256d_hash_nonces hashes side by side: each SHA-NI round
// waits on the one before, so a single message leaves the unit idle between
// rounds, and other messages fill those gaps. Two lanes double the rate of
// one; four measured a few percent above two.
inline constexpr std::size_t kSha256dLanes = 4;

// The SHA-256d work of one job. A plain value: each worker hashes with its own
// copy, since hashing writes the nonce into the tail.
struct Sha256d {
  // The header's target as 32 big-endian bytes, most significant first.
  std::array<std::uint8_t, 32> target{};
  // The chaining state after header bytes 0-127, and that byte count.
  Sha256Words midstate{};
  std::uint64_t absorbed = 0;
  // The tail (header bytes 128-216) followed by the SHA-256 padding of a
  // 217-byte message, so the two closing blocks compress as they stand.
  // Line-aligned, so that no 16-byte load of a block straddles two lines.
  alignas(64) std::array<std::uint8_t, 128> tail_blocks{};
  // What no nonce changes, for sha256d_hash_nonces; sha256d_prepare fills
  // it from the fields above. The third block's words 0-11 hold no nonce
  // byte, so its first twelve rounds are run once: the working variables a-h
  // after them. The fourth block is the same for every nonce: its whole
  // message schedule with the round constants added.
  Sha256Words early_rounds{};
  alignas(64) std::array<std::uint32_t, 64> closing_schedule{};

  [[nodiscard]] std::span<const std::uint8_t, kSha256dTailSize> tail() const {
    return std::span<const std::uint8_t, kSha256dTailSize>(tail_blocks.data(), kSha256dTailSize);
  }
};

// Builds the work for a header; absent when its compact bits give no target.
[[nodiscard]] std::optional<Sha256d> sha256d_prepare(const BlockHeader& header);

// SHA-256(SHA-256(header with this nonce)). Writes the nonce into the tail.
[[nodiscard]] Hash256 sha256d_hash_nonce(Sha256d& work, std::uint64_t nonce);

// SHA-256d of the header with each of the nonces, hashed side by side
// (nonces[i] gives digests[i]). Reads the work only, so the tail's nonce bytes
// are left as they were.
using Sha256dLanesFn = void (*)(const Sha256d& work, const std::uint64_t* nonces, Hash256* digests);
// The function of a path; ShaNi on a processor without it is a programmer
// error, as for sha256_compress_function.
[[nodiscard]] Sha256dLanesFn sha256d_lanes_function(Sha256Path path);
// sha256d_lanes_function of the selected path.
[[nodiscard]] std::array<Hash256, kSha256dLanes> sha256d_hash_nonces(
    const Sha256d& work, const std::array<std::uint64_t, kSha256dLanes>& nonces);

// True when the digest, compared byte by byte from byte 0, is at or below the
// work's big-endian target. Inline: it runs once per try. The leading eight
// bytes almost always decide, so they are compared as one number first; a
// library memcmp per try cost several percent of the hash rate.
[[nodiscard]] inline bool sha256d_meets_target(const Sha256d& work, const Hash256& digest) {
  std::uint64_t head = 0;
  std::uint64_t target_head = 0;
  std::memcpy(&head, digest.bytes.data(), sizeof head);
  std::memcpy(&target_head, work.target.data(), sizeof target_head);
  if constexpr (std::endian::native == std::endian::little) {
    head = std::byteswap(head);
    target_head = std::byteswap(target_head);
  }
  if (head != target_head) return head < target_head;
  return std::memcmp(digest.bytes.data() + sizeof head, work.target.data() + sizeof head,
                     work.target.size() - sizeof head) <= 0;
}

}  // namespace mrvd
