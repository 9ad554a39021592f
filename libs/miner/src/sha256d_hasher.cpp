#include "mrvd/miner/sha256d_hasher.hpp"

#include <algorithm>

#include "mrvd/common/codec.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t kHeaderBits = kHeaderSize * 8;  // 1,736

// The second hash's only block: a 32-byte digest, then its padding.
constexpr std::array<std::uint8_t, 64> second_block_padding() {
  std::array<std::uint8_t, 64> block{};
  block[32] = 0x80;
  block[62] = 0x01;  // 256 bits, big-endian
  return block;
}

}  // namespace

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
  work.tail_blocks[kSha256dTailSize] = 0x80;
  for (int i = 0; i < 8; ++i)
    work.tail_blocks[120 + i] = static_cast<std::uint8_t>(kHeaderBits >> (56 - 8 * i));
  return work;
}

Hash256 sha256d_hash_nonce(Sha256d& work, std::uint64_t nonce) {
  for (std::size_t i = 0; i < 8; ++i) {
    work.tail_blocks[kSha256dTailNonceOffset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  }
  Sha256Words first = work.midstate;
  sha256_compress(first, work.tail_blocks);

  static constexpr std::array<std::uint8_t, 64> kPadding = second_block_padding();
  std::array<std::uint8_t, 64> block = kPadding;
  for (std::size_t i = 0; i < 8; ++i) {
    block[4 * i] = static_cast<std::uint8_t>(first[i] >> 24);
    block[4 * i + 1] = static_cast<std::uint8_t>(first[i] >> 16);
    block[4 * i + 2] = static_cast<std::uint8_t>(first[i] >> 8);
    block[4 * i + 3] = static_cast<std::uint8_t>(first[i]);
  }
  Sha256Words second = kSha256InitialState;
  sha256_compress(second, block);
  return sha256_state_digest(second);
}

bool sha256d_meets_target(const Sha256d& work, const Hash256& digest) {
  return !std::lexicographical_compare(work.target.begin(), work.target.end(), digest.bytes.begin(),
                                       digest.bytes.end());
}

}  // namespace mrvd
