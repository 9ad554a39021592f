#include "mrvd/miner/sha256d_hasher.hpp"

#include <algorithm>

#include "mrvd/common/codec.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t kHeaderBits = kHeaderSize * 8;  // 1,736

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
  return sha256d_finish(work.midstate, work.tail_blocks);
}

}  // namespace mrvd
