#pragma once

// The 217-byte block header, the proof-of-work algorithm byte, compact
// targets and the rule by which each algorithm's hash meets a target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hash256.hpp"
#include "mrvd/common/u256.hpp"

namespace mrvd {

// The header's algorithm byte. Values other than these four are carried
// unchanged by the codec (the enum's underlying byte holds any value).
enum class PowAlgorithm : std::uint8_t { Sha256d = 0, Scrypt = 1, Randomx = 2, Kawpow = 3 };

// "sha256d", "scrypt", "randomx" or "kawpow"; absent for any other byte.
[[nodiscard]] std::optional<std::string_view> pow_algorithm_name(PowAlgorithm algorithm);
// The inverse of pow_algorithm_name, exact text only.
[[nodiscard]] std::optional<PowAlgorithm> pow_algorithm_from_name(std::string_view name);

inline constexpr std::size_t kHeaderSize = 217;
inline constexpr std::size_t kHeaderNonceOffset = 177;
inline constexpr std::size_t kHeaderMixOrSeedOffset = 185;

// A plain value; two headers are equal when all eleven fields are.
struct BlockHeader {
  std::uint32_t version = 0;
  Hash256 prev_hash;
  Hash256 commitment_root;
  Hash256 filter_header;
  Hash256 state_root;
  Hash256 extra_hash;
  std::uint64_t time = 0;  // Unix seconds
  std::uint32_t bits = 0;  // compact target
  PowAlgorithm algorithm = PowAlgorithm::Sha256d;
  std::uint64_t nonce = 0;
  // The RandomX key in RandomX work; the KawPow mix hash in a KawPow block.
  Hash256 mix_or_seed;

  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// Appends exactly kHeaderSize bytes.
void encode_header(const BlockHeader& header, ByteBuffer& out);
// Writes `nonce` little-endian over the nonce field of an encoded header
// (`encoded` holds at least kHeaderSize bytes), as hashing threads do for
// every nonce they try.
inline void write_header_nonce(std::span<std::uint8_t> encoded, std::uint64_t nonce) {
  for (std::size_t i = 0; i < 8; ++i)
    encoded[kHeaderNonceOffset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
}

// Reads kHeaderSize bytes; any field values are accepted. Bytes after the
// header stay in the reader.
[[nodiscard]] CodecResult<BlockHeader> decode_header(ByteReader& reader);

// The target that compact bits encode; absent when the sign bit is set, the
// mantissa is zero, the value would exceed 256 bits or shifts to zero.
[[nodiscard]] std::optional<U256> target_from_compact(std::uint32_t bits);

// True when the hash, read as a number in the algorithm's byte order, is at
// or below the target: little-endian for RandomX, big-endian for SHA-256d and
// for KawPow's final hash. Algorithms this miner does not hash never meet it.
[[nodiscard]] bool hash_meets_target(PowAlgorithm algorithm, const Hash256& hash, const U256& target);

// The input KawPow hashes: SHA-256d of the header encoded with nonce 0 and a
// zero mix_or_seed, so one value serves every nonce of a job.
[[nodiscard]] Hash256 kawpow_header_hash(const BlockHeader& header);

}  // namespace mrvd
