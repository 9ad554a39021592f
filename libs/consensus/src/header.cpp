/*
 * Encodes and decodes block headers, maps algorithms to names, and expands compact difficulty bits
 * into the target a hash is compared with.
 */
#include "mrvd/consensus/header.hpp"

#include <array>

#include "mrvd/consensus/sha256.hpp"

namespace mrvd {

namespace {

struct AlgorithmName {
  PowAlgorithm algorithm;
  std::string_view name;
};
constexpr std::array<AlgorithmName, 4> kAlgorithmNames = {{
    {PowAlgorithm::Sha256d, "sha256d"},
    {PowAlgorithm::Scrypt, "scrypt"},
    {PowAlgorithm::Randomx, "randomx"},
    {PowAlgorithm::Kawpow, "kawpow"},
}};

}  // namespace

std::optional<std::string_view> pow_algorithm_name(PowAlgorithm algorithm) {
  for (const auto& entry : kAlgorithmNames) {
    if (entry.algorithm == algorithm) return entry.name;
  }
  return std::nullopt;
}

std::optional<PowAlgorithm> pow_algorithm_from_name(std::string_view name) {
  for (const auto& entry : kAlgorithmNames) {
    if (entry.name == name) return entry.algorithm;
  }
  return std::nullopt;
}

// The fields add up to 217 bytes; decode_header relies on kHeaderSize covering them all.
void encode_header(const BlockHeader& header, ByteBuffer& out) {
  out.reserve(out.size() + kHeaderSize);
  write_u32(out, header.version);
  write_hash32(out, header.prev_hash);
  write_hash32(out, header.commitment_root);
  write_hash32(out, header.filter_header);
  write_hash32(out, header.state_root);
  write_hash32(out, header.extra_hash);
  write_u64(out, header.time);
  write_u32(out, header.bits);
  write_u8(out, static_cast<std::uint8_t>(header.algorithm));
  write_u64(out, header.nonce);
  write_hash32(out, header.mix_or_seed);
}

CodecResult<BlockHeader> decode_header(ByteReader& reader) {
  // Checking the length first keeps the decoder all-or-nothing without a
  // check per field; every read below then succeeds.
  if (reader.remaining() < kHeaderSize) return std::unexpected(CodecError::unexpected_end());
  BlockHeader header;
  header.version = *read_u32(reader);
  header.prev_hash = *read_hash32(reader);
  header.commitment_root = *read_hash32(reader);
  header.filter_header = *read_hash32(reader);
  header.state_root = *read_hash32(reader);
  header.extra_hash = *read_hash32(reader);
  header.time = *read_u64(reader);
  header.bits = *read_u32(reader);
  // The byte is not checked here. An unlisted value survives decoding, then has no name and meets
  // no target.
  header.algorithm = static_cast<PowAlgorithm>(*read_u8(reader));
  header.nonce = *read_u64(reader);
  header.mix_or_seed = *read_hash32(reader);
  return header;
}

// The top byte is the length in bytes, the low 23 bits the mantissa: 0x1d00ffff gives 0xffff
// shifted left by 8 * (29 - 3) = 208 bits. A set sign bit or a zero result is refused.
std::optional<U256> target_from_compact(std::uint32_t bits) {
  const std::uint32_t mantissa = bits & 0x7FFFFF;
  const std::uint32_t exponent = bits >> 24;
  if ((bits & 0x800000) != 0 || mantissa == 0) return std::nullopt;
  U256 target;
  if (exponent <= 3) {
    // Short lengths drop low bytes: length 2 with mantissa 0x123456 leaves 0x1234.
    target = U256::from_u64(mantissa >> (8 * (3 - exponent)));
  } else {
    // These limits keep the shift within 256 bits. At length 34 it is 248, leaving room for one
    // mantissa byte; at 33, for two.
    if (exponent > 34) return std::nullopt;
    if (exponent == 34 && mantissa >= 0x100) return std::nullopt;
    if (exponent >= 33 && mantissa >= 0x10000) return std::nullopt;
    target = U256::from_u64(mantissa).shifted_left(8 * (exponent - 3));
  }
  if (target.is_zero()) return std::nullopt;
  return target;
}

// Byte order depends on the algorithm, and a hash equal to the target passes. Scrypt is not
// decided here and yields false.
bool hash_meets_target(PowAlgorithm algorithm, const Hash256& hash, const U256& target) {
  switch (algorithm) {
    case PowAlgorithm::Randomx:
      return U256::from_le_bytes(hash.bytes) <= target;
    case PowAlgorithm::Sha256d:
    case PowAlgorithm::Kawpow:
      return U256::from_be_bytes(hash.bytes) <= target;
    case PowAlgorithm::Scrypt:
      break;
  }
  return false;
}

// Works on a copy with nonce and mix cleared, so the hash stays the same while those are being
// searched.
Hash256 kawpow_header_hash(const BlockHeader& header) {
  BlockHeader copy = header;
  copy.nonce = 0;
  copy.mix_or_seed = Hash256{};
  ByteBuffer encoded;
  encode_header(copy, encoded);
  return sha256d(encoded);
}

}  // namespace mrvd
