#pragma once

// The block record as the node hands it out (getblocktemplate) and takes it
// back (submitblock), with the records only blocks carry. Decoding checks form
// and size only; nothing here verifies roots, signatures or proofs.
//
// Every record owns all it holds: a copy is deep and shares nothing with its
// source, and `==` compares every field of every nested record and list
// element (never identity).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/hash.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/transaction.hpp"

namespace mrvd {

inline constexpr std::uint32_t kMaxBlockTransactions = 62'500;
inline constexpr std::uint32_t kMaxBlockVotes = 5;
inline constexpr std::uint32_t kMaxBlockExtensions = 8;
inline constexpr std::uint32_t kMaxBlockExtensionBytes = 65'536;
inline constexpr std::uint32_t kMaxBlockAttestations = 64;
inline constexpr std::uint32_t kMaxAttestationSignersBytes = 1'000'000;
inline constexpr std::uint32_t kMaxBlockEvidence = 4;
inline constexpr std::uint32_t kMaxSignedAttestationKeys = 64;
inline constexpr std::uint32_t kMaxEvidenceEntries = 128;
// A proof's encoding, tag byte included, may not exceed this.
inline constexpr std::uint32_t kMaxPowProofBytes = 101'000;
inline constexpr std::uint32_t kMaxProofDataBytes = 100'000;
inline constexpr std::uint32_t kMaxProofBlobBytes = 256;
inline constexpr std::uint32_t kMaxHeaderProofFirstBranch = 32;
inline constexpr std::uint32_t kMaxHeaderProofSecondBranch = 30;
inline constexpr std::uint32_t kMaxBlobProofBranch = 32;

struct HeaderParentProof {
  std::vector<std::uint8_t> data;  // at most 100,000 bytes
  Hash256 hash{};
  std::vector<Hash256> first_branch;  // at most 32
  std::uint32_t first_index = 0;
  std::vector<Hash256> second_branch;  // at most 30
  std::uint32_t second_index = 0;
  std::array<std::uint8_t, 80> parent_header{};
  friend bool operator==(const HeaderParentProof&, const HeaderParentProof&) = default;
};

struct BlobParentProof {
  std::vector<std::uint8_t> blob;  // at most 256 bytes
  std::vector<std::uint8_t> data;  // at most 100,000 bytes
  std::uint64_t number = 0;
  std::vector<Hash256> first_branch;  // at most 32
  std::uint32_t first_index = 0;
  std::uint32_t second_index = 0;
  std::vector<Hash256> second_branch;  // at most 32
  friend bool operator==(const BlobParentProof&, const BlobParentProof&) = default;
};

// The block's proof-of-work proof; wire tag 0, 1 or 2 in the order of the
// alternatives. The bodies are held by value, so copies never share them.
struct PowProof {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };

  std::variant<None, HeaderParentProof, BlobParentProof> value;

  [[nodiscard]] std::uint8_t wire_tag() const { return static_cast<std::uint8_t>(value.index()); }
  friend bool operator==(const PowProof&, const PowProof&) = default;
};

// 137 bytes on the wire.
struct Vote {
  Hash256 first_hash{};
  std::uint32_t first_number = 0;
  Hash256 second_hash{};
  bool vote = false;
  std::uint32_t second_number = 0;
  std::array<std::uint8_t, 64> signature{};
  friend bool operator==(const Vote&, const Vote&) = default;
};

struct BlockExtension {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> data;  // at most 65,536 bytes
  friend bool operator==(const BlockExtension&, const BlockExtension&) = default;
};

// 88 bytes on the wire.
struct FfgAttestationData {
  std::uint64_t first_number = 0;
  std::uint64_t second_number = 0;
  Hash256 first_hash{};
  std::uint64_t third_number = 0;
  Hash256 second_hash{};
  friend bool operator==(const FfgAttestationData&, const FfgAttestationData&) = default;
};

struct FfgAttestation {
  std::uint32_t number = 0;
  FfgAttestationData data;
  std::vector<std::uint8_t> signers;  // at most 1,000,000 bytes
  std::array<std::uint8_t, 96> signature{};
  friend bool operator==(const FfgAttestation&, const FfgAttestation&) = default;
};

struct FfgSignedAttestation {
  std::vector<std::array<std::uint8_t, 48>> keys;  // at most 64
  FfgAttestationData data;
  std::array<std::uint8_t, 96> signature{};
  friend bool operator==(const FfgSignedAttestation&, const FfgSignedAttestation&) = default;
};

struct FfgEvidenceEntry {
  std::array<std::uint8_t, 48> key{};
  std::array<std::uint8_t, 96> signature{};
  friend bool operator==(const FfgEvidenceEntry&, const FfgEvidenceEntry&) = default;
};

struct FfgEvidence {
  FfgSignedAttestation first;
  FfgSignedAttestation second;
  std::vector<FfgEvidenceEntry> entries;  // at most 128
  friend bool operator==(const FfgEvidence&, const FfgEvidence&) = default;
};

struct Block {
  BlockHeader header;
  PowProof proof;
  std::vector<Transaction> transactions;     // at most 62,500
  std::vector<Vote> votes;                   // at most 5
  std::vector<BlockExtension> extensions;    // at most 8
  std::vector<FfgAttestation> attestations;  // at most 64
  std::vector<FfgEvidence> evidence;         // at most 4
  friend bool operator==(const Block&, const Block&) = default;
};

// Appends the block's encoding: header, proof, then the five lists.
void encode_block(const Block& block, ByteBuffer& out);

// Reads one block; bytes after it stay in `reader` (a caller that decodes a
// whole buffer refuses them). On failure only the first field's error comes back.
[[nodiscard]] std::expected<Block, CodecError> decode_block(ByteReader& reader);

// A deep copy for the worker to write its nonce into: nothing it holds is
// shared with `block`.
[[nodiscard]] Block clone_block_for_submit(const Block& block);

void encode_pow_proof(const PowProof& proof, ByteBuffer& out);
void encode_header_parent_proof(const HeaderParentProof& proof, ByteBuffer& out);
void encode_blob_parent_proof(const BlobParentProof& proof, ByteBuffer& out);
void encode_vote(const Vote& vote, ByteBuffer& out);
void encode_attestation(const FfgAttestation& attestation, ByteBuffer& out);
void encode_evidence(const FfgEvidence& evidence, ByteBuffer& out);

[[nodiscard]] std::expected<PowProof, CodecError> decode_pow_proof(ByteReader& reader);
[[nodiscard]] std::expected<HeaderParentProof, CodecError> decode_header_parent_proof(ByteReader& reader);
[[nodiscard]] std::expected<BlobParentProof, CodecError> decode_blob_parent_proof(ByteReader& reader);
[[nodiscard]] std::expected<Vote, CodecError> decode_vote(ByteReader& reader);
[[nodiscard]] std::expected<FfgAttestation, CodecError> decode_attestation(ByteReader& reader);
[[nodiscard]] std::expected<FfgAttestationData, CodecError> decode_attestation_data(ByteReader& reader);
[[nodiscard]] std::expected<FfgSignedAttestation, CodecError> decode_signed_attestation(ByteReader& reader);
[[nodiscard]] std::expected<FfgEvidenceEntry, CodecError> decode_evidence_entry(ByteReader& reader);
[[nodiscard]] std::expected<FfgEvidence, CodecError> decode_evidence(ByteReader& reader);

}  // namespace mrvd
