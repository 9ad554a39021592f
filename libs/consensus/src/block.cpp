/*
 * Converts blocks and their parts to and from the wire format, with an encoder and a decoder for
 * each structure. Encoders append to the caller's ByteBuffer; decoders pull from a ByteReader and
 * return either the value or the first CodecError met, dropping what was gathered so far.
 * encode_block and decode_block drive the rest, visiting header, proof and the five lists in one
 * fixed order. The format carries no field names, so both halves of a pair must handle the same
 * fields in the same order and width. Size limits are passed in on the decoding side.
 */
#include "mrvd/consensus/block.hpp"

#include <algorithm>
#include <utility>

namespace mrvd {

namespace {

// Blob-proof branches are never reserved up front; they grow as they are read.
enum class Reserve { Bounded, Grow };

// Takes the count from the input, held to max, then reads that many hashes. A count larger than
// the data behind it ends in the error of the read_hash32 that runs dry, and the hashes gathered
// so far go away with the local list.
[[nodiscard]] std::expected<std::vector<Hash256>, CodecError> read_hash_list(ByteReader& reader,
                                                                             std::uint32_t max,
                                                                             Reserve reserve) {
  auto count = read_len_max(reader, max);
  if (!count) return std::unexpected(count.error());
  std::vector<Hash256> list;
  // With Grow, memory follows the hashes really read instead of the count the input claims. With
  // Bounded, the bytes left in the reader enter the calculation along with the count.
  if (reserve == Reserve::Bounded)
    list.reserve(list_reservation(*count, reader.remaining(), sizeof(Hash256)));
  for (std::size_t i = 0; i < *count; ++i) {
    auto hash = read_hash32(reader);
    if (!hash) return std::unexpected(hash.error());
    list.push_back(*hash);
  }
  return list;
}

// Writes the layout read_hash_list expects: a count, then the hashes back to back. No limit is
// passed in here, so keeping the list within the decoder's maximum is up to whoever fills it.
void write_hash_list(ByteBuffer& out, const std::vector<Hash256>& list) {
  write_len(out, list.size());
  for (const auto& hash : list) write_hash32(out, hash);
}

// The size of a length-prefixed field as written.
constexpr std::size_t prefixed(std::size_t count, std::size_t element = 1) {
  // Four bytes of count plus the elements: three 32-byte hashes give 4 + 3 * 32 = 100.
  return 4 + count * element;
}

// Mirrors encode_header_parent_proof without writing anything, and must change together with it,
// because decode_pow_proof compares the result with kMaxPowProofBytes. The fixed parts come to 132
// bytes, so 100 bytes of data with branches of two and one hashes give 132 + 100 + 96 = 328.
std::size_t encoded_size(const HeaderParentProof& proof) {
  return prefixed(proof.data.size()) + 32 + prefixed(proof.first_branch.size(), 32) + 4 +
         prefixed(proof.second_branch.size(), 32) + 4 + proof.parent_header.size();
}

// Must stay in step with encode_blob_parent_proof. The fixed parts are 32 bytes: four length
// prefixes, the 8-byte number and two 4-byte indexes.
std::size_t encoded_size(const BlobParentProof& proof) {
  return prefixed(proof.blob.size()) + prefixed(proof.data.size()) + 8 +
         prefixed(proof.first_branch.size(), 32) + 4 + 4 + prefixed(proof.second_branch.size(), 32);
}

// Shared by plain and signed attestations, so a layout change here alters both, and evidence too.
// The third number sits between the two hashes; the total is 3 * 8 + 2 * 32 = 88 bytes.
void encode_attestation_data(const FfgAttestationData& data, ByteBuffer& out) {
  write_u64(out, data.first_number);
  write_u64(out, data.second_number);
  write_hash32(out, data.first_hash);
  write_u64(out, data.third_number);
  write_hash32(out, data.second_hash);
}

// Only the number of keys is written. Each key is a fixed 48 bytes and the signature a fixed 96,
// so neither needs a length of its own.
void encode_signed_attestation(const FfgSignedAttestation& attestation, ByteBuffer& out) {
  write_len(out, attestation.keys.size());
  for (const auto& key : attestation.keys) write_bytes(out, key);
  encode_attestation_data(attestation.data, out);
  write_bytes(out, attestation.signature);
}

void encode_block_extension(const BlockExtension& extension, ByteBuffer& out) {
  write_u32(out, extension.kind);
  write_var_bytes(out, extension.data);
}

// Any kind value is accepted and kept as it is, so an extension of an unfamiliar kind still
// decodes and can be written back. Only the length of its data is limited.
[[nodiscard]] std::expected<BlockExtension, CodecError> decode_block_extension(ByteReader& reader) {
  BlockExtension extension;
  auto kind = read_u32(reader);
  if (!kind) return std::unexpected(kind.error());
  extension.kind = *kind;
  auto data = read_var_bytes(reader, kMaxBlockExtensionBytes);
  if (!data) return std::unexpected(data.error());
  extension.data = std::move(*data);
  return extension;
}

}  // namespace

// Each index directly follows its own branch. The parent header goes last without a length because
// it is a fixed 80 bytes, which is what read_array_80 takes back.
void encode_header_parent_proof(const HeaderParentProof& proof, ByteBuffer& out) {
  write_var_bytes(out, proof.data);
  write_hash32(out, proof.hash);
  write_hash_list(out, proof.first_branch);
  write_u32(out, proof.first_index);
  write_hash_list(out, proof.second_branch);
  write_u32(out, proof.second_index);
  write_bytes(out, proof.parent_header);
}

// Here both indexes stand together between the two branches, unlike in the header proof, so the
// two layouts can't share code for that stretch.
void encode_blob_parent_proof(const BlobParentProof& proof, ByteBuffer& out) {
  write_var_bytes(out, proof.blob);
  write_var_bytes(out, proof.data);
  write_u64(out, proof.number);
  write_hash_list(out, proof.first_branch);
  write_u32(out, proof.first_index);
  write_u32(out, proof.second_index);
  write_hash_list(out, proof.second_branch);
}

// The tag tells decode_pow_proof which body follows; it expects 1 before a header proof and 2
// before a blob proof. When the variant holds neither, nothing follows the tag, which matches how
// the decoder treats tag 0.
void encode_pow_proof(const PowProof& proof, ByteBuffer& out) {
  write_u8(out, proof.wire_tag());
  if (const auto* header = std::get_if<HeaderParentProof>(&proof.value)) {
    encode_header_parent_proof(*header, out);
  } else if (const auto* blob = std::get_if<BlobParentProof>(&proof.value)) {
    encode_blob_parent_proof(*blob, out);
  }
}

// Every field has a fixed width, so a vote takes 32 + 4 + 32 + 1 + 4 + 64 = 137 bytes. The flag is
// normalised to 0 or 1, the two values decode_vote accepts.
void encode_vote(const Vote& vote, ByteBuffer& out) {
  write_hash32(out, vote.first_hash);
  write_u32(out, vote.first_number);
  write_hash32(out, vote.second_hash);
  write_u8(out, vote.vote ? 1 : 0);
  write_u32(out, vote.second_number);
  write_bytes(out, vote.signature);
}

// The signers field is the one part of variable length and carries a prefix; the 96-byte signature
// after it does not.
void encode_attestation(const FfgAttestation& attestation, ByteBuffer& out) {
  write_u32(out, attestation.number);
  encode_attestation_data(attestation.data, out);
  write_var_bytes(out, attestation.signers);
  write_bytes(out, attestation.signature);
}

// The two signed attestations follow each other without a count because there are exactly two.
// Each entry then adds 48 + 96 = 144 bytes.
void encode_evidence(const FfgEvidence& evidence, ByteBuffer& out) {
  encode_signed_attestation(evidence.first, out);
  encode_signed_attestation(evidence.second, out);
  write_len(out, evidence.entries.size());
  for (const auto& entry : evidence.entries) {
    write_bytes(out, entry.key);
    write_bytes(out, entry.signature);
  }
}

// The order of the lists is part of the format. An empty list still writes its count of zero,
// since the decoder reads five counts whatever they hold.
void encode_block(const Block& block, ByteBuffer& out) {
  encode_header(block.header, out);
  encode_pow_proof(block.proof, out);
  write_len(out, block.transactions.size());
  for (const auto& tx : block.transactions) encode_tx_full(tx, out);
  write_len(out, block.votes.size());
  for (const auto& vote : block.votes) encode_vote(vote, out);
  write_len(out, block.extensions.size());
  for (const auto& extension : block.extensions) encode_block_extension(extension, out);
  write_len(out, block.attestations.size());
  for (const auto& attestation : block.attestations) encode_attestation(attestation, out);
  write_len(out, block.evidence.size());
  for (const auto& evidence : block.evidence) encode_evidence(evidence, out);
}

// Fills a local proof field by field, so a caller sees either a complete proof or an error. The
// reader is not rewound on failure and should not be used to go on decoding the same block.
std::expected<HeaderParentProof, CodecError> decode_header_parent_proof(ByteReader& reader) {
  HeaderParentProof proof;
  auto data = read_var_bytes(reader, kMaxProofDataBytes);
  if (!data) return std::unexpected(data.error());
  proof.data = std::move(*data);
  auto hash = read_hash32(reader);
  if (!hash) return std::unexpected(hash.error());
  proof.hash = *hash;
  auto first_branch = read_hash_list(reader, kMaxHeaderProofFirstBranch, Reserve::Bounded);
  if (!first_branch) return std::unexpected(first_branch.error());
  proof.first_branch = std::move(*first_branch);
  auto first_index = read_u32(reader);
  if (!first_index) return std::unexpected(first_index.error());
  proof.first_index = *first_index;
  auto second_branch = read_hash_list(reader, kMaxHeaderProofSecondBranch, Reserve::Bounded);
  if (!second_branch) return std::unexpected(second_branch.error());
  proof.second_branch = std::move(*second_branch);
  auto second_index = read_u32(reader);
  if (!second_index) return std::unexpected(second_index.error());
  proof.second_index = *second_index;
  auto parent_header = read_array_80(reader);
  if (!parent_header) return std::unexpected(parent_header.error());
  proof.parent_header = *parent_header;
  return proof;
}

// Both branches share one maximum and use Reserve::Grow. The two indexes are read before the
// second branch, as the encoder places them.
std::expected<BlobParentProof, CodecError> decode_blob_parent_proof(ByteReader& reader) {
  BlobParentProof proof;
  auto blob = read_var_bytes(reader, kMaxProofBlobBytes);
  if (!blob) return std::unexpected(blob.error());
  proof.blob = std::move(*blob);
  auto data = read_var_bytes(reader, kMaxProofDataBytes);
  if (!data) return std::unexpected(data.error());
  proof.data = std::move(*data);
  auto number = read_u64(reader);
  if (!number) return std::unexpected(number.error());
  proof.number = *number;
  auto first_branch = read_hash_list(reader, kMaxBlobProofBranch, Reserve::Grow);
  if (!first_branch) return std::unexpected(first_branch.error());
  proof.first_branch = std::move(*first_branch);
  auto first_index = read_u32(reader);
  if (!first_index) return std::unexpected(first_index.error());
  proof.first_index = *first_index;
  auto second_index = read_u32(reader);
  if (!second_index) return std::unexpected(second_index.error());
  proof.second_index = *second_index;
  auto second_branch = read_hash_list(reader, kMaxBlobProofBranch, Reserve::Grow);
  if (!second_branch) return std::unexpected(second_branch.error());
  proof.second_branch = std::move(*second_branch);
  return proof;
}

// Reads the tag, hands over to the matching body decoder and then applies kMaxPowProofBytes to the
// proof as a whole. The separate field limits hold while the body is read; this one bounds their
// sum, so a proof can pass each field limit and still be refused here.
std::expected<PowProof, CodecError> decode_pow_proof(ByteReader& reader) {
  // Taken before the tag is read, so that the consumed count below includes the tag byte.
  const std::size_t remaining_before = reader.remaining();
  auto tag = read_u8(reader);
  if (!tag) return std::unexpected(tag.error());

  PowProof proof;
  // Starts at 1 for the tag, which encoded_size does not count.
  std::size_t size = 1;
  switch (*tag) {
    // No body follows this tag, so the default proof is returned without the size checks; one byte
    // has been read.
    case 0:
      return proof;
    case 1: {
      auto header = decode_header_parent_proof(reader);
      if (!header) return std::unexpected(header.error());
      // Must come before the move below, because encoded_size needs the lengths of vectors that
      // the move takes away.
      size += encoded_size(*header);
      proof.value = std::move(*header);
      break;
    }
    case 2: {
      auto blob = decode_blob_parent_proof(reader);
      if (!blob) return std::unexpected(blob.error());
      // Measured ahead of the move for the same reason as the header proof.
      size += encoded_size(*blob);
      proof.value = std::move(*blob);
      break;
    }
    // Without a known layout there is no telling where the proof ends, so the rest of the block
    // could not be located either.
    default:
      return std::unexpected(CodecError::invalid("unsupported proof-of-work proof"));
  }
  // Judges the size the proof would have when written again. For the 328-byte header proof worked
  // out above, size is 329 with the tag.
  if (size > kMaxPowProofBytes) return std::unexpected(CodecError::length_exceeds(size, kMaxPowProofBytes));
  // Judges the bytes really taken from the reader, so the limit holds for the input form as well
  // as for the form encode_pow_proof would write.
  const std::size_t consumed = remaining_before - reader.remaining();
  if (consumed > kMaxPowProofBytes) {
    return std::unexpected(CodecError::length_exceeds(consumed, kMaxPowProofBytes));
  }
  return proof;
}

std::expected<Vote, CodecError> decode_vote(ByteReader& reader) {
  Vote vote;
  auto first_hash = read_hash32(reader);
  if (!first_hash) return std::unexpected(first_hash.error());
  vote.first_hash = *first_hash;
  auto first_number = read_u32(reader);
  if (!first_number) return std::unexpected(first_number.error());
  vote.first_number = *first_number;
  auto second_hash = read_hash32(reader);
  if (!second_hash) return std::unexpected(second_hash.error());
  vote.second_hash = *second_hash;
  auto flag = read_u8(reader);
  if (!flag) return std::unexpected(flag.error());
  // Treating any nonzero byte as true would let different byte strings decode to the same vote,
  // and writing it back would not restore the input.
  if (*flag > 1) return std::unexpected(CodecError::invalid("vote must be 0 or 1"));
  vote.vote = *flag == 1;
  auto second_number = read_u32(reader);
  if (!second_number) return std::unexpected(second_number.error());
  vote.second_number = *second_number;
  auto signature = read_array_64(reader);
  if (!signature) return std::unexpected(signature.error());
  vote.signature = *signature;
  return vote;
}

// Reads 88 bytes in the encoder's order, with the third number between the hashes. The numbers are
// taken as they come; no relation between them is checked.
std::expected<FfgAttestationData, CodecError> decode_attestation_data(ByteReader& reader) {
  FfgAttestationData data;
  auto first_number = read_u64(reader);
  if (!first_number) return std::unexpected(first_number.error());
  data.first_number = *first_number;
  auto second_number = read_u64(reader);
  if (!second_number) return std::unexpected(second_number.error());
  data.second_number = *second_number;
  auto first_hash = read_hash32(reader);
  if (!first_hash) return std::unexpected(first_hash.error());
  data.first_hash = *first_hash;
  auto third_number = read_u64(reader);
  if (!third_number) return std::unexpected(third_number.error());
  data.third_number = *third_number;
  auto second_hash = read_hash32(reader);
  if (!second_hash) return std::unexpected(second_hash.error());
  data.second_hash = *second_hash;
  return data;
}

// Only the length of signers is limited here. Whether its content fits the data or the signature
// is not examined.
std::expected<FfgAttestation, CodecError> decode_attestation(ByteReader& reader) {
  FfgAttestation attestation;
  auto number = read_u32(reader);
  if (!number) return std::unexpected(number.error());
  attestation.number = *number;
  auto data = decode_attestation_data(reader);
  if (!data) return std::unexpected(data.error());
  attestation.data = *data;
  auto signers = read_var_bytes(reader, kMaxAttestationSignersBytes);
  if (!signers) return std::unexpected(signers.error());
  attestation.signers = std::move(*signers);
  auto signature = read_array_96(reader);
  if (!signature) return std::unexpected(signature.error());
  attestation.signature = *signature;
  return attestation;
}

// read_list is given the maximum count and the reader for one element, so the 48-byte keys go
// through read_array_48 one at a time.
std::expected<FfgSignedAttestation, CodecError> decode_signed_attestation(ByteReader& reader) {
  FfgSignedAttestation attestation;
  auto keys = read_list<std::array<std::uint8_t, 48>>(reader, kMaxSignedAttestationKeys, read_array_48);
  if (!keys) return std::unexpected(keys.error());
  attestation.keys = std::move(*keys);
  auto data = decode_attestation_data(reader);
  if (!data) return std::unexpected(data.error());
  attestation.data = *data;
  auto signature = read_array_96(reader);
  if (!signature) return std::unexpected(signature.error());
  attestation.signature = *signature;
  return attestation;
}

std::expected<FfgEvidenceEntry, CodecError> decode_evidence_entry(ByteReader& reader) {
  FfgEvidenceEntry entry;
  auto key = read_array_48(reader);
  if (!key) return std::unexpected(key.error());
  entry.key = *key;
  auto signature = read_array_96(reader);
  if (!signature) return std::unexpected(signature.error());
  entry.signature = *signature;
  return entry;
}

// Checks the layout alone; the two attestations are not compared with each other, nor the entries
// with their keys.
std::expected<FfgEvidence, CodecError> decode_evidence(ByteReader& reader) {
  FfgEvidence evidence;
  auto first = decode_signed_attestation(reader);
  if (!first) return std::unexpected(first.error());
  evidence.first = std::move(*first);
  auto second = decode_signed_attestation(reader);
  if (!second) return std::unexpected(second.error());
  evidence.second = std::move(*second);
  auto entries = read_list<FfgEvidenceEntry>(reader, kMaxEvidenceEntries, decode_evidence_entry);
  if (!entries) return std::unexpected(entries.error());
  evidence.entries = std::move(*entries);
  return evidence;
}

// Reads one block and stops after the evidence list. Bytes beyond it stay in the reader, so a
// caller that expects exactly one block has to look at what remains.
std::expected<Block, CodecError> decode_block(ByteReader& reader) {
  Block block;
  auto header = decode_header(reader);
  if (!header) return std::unexpected(header.error());
  block.header = *header;
  auto proof = decode_pow_proof(reader);
  if (!proof) return std::unexpected(proof.error());
  block.proof = std::move(*proof);
  // Each list has its own maximum count, and its element decoder reports the first bad element as
  // the error of the entire block.
  auto transactions = read_list<Transaction>(reader, kMaxBlockTransactions, decode_tx);
  if (!transactions) return std::unexpected(transactions.error());
  block.transactions = std::move(*transactions);
  auto votes = read_list<Vote>(reader, kMaxBlockVotes, decode_vote);
  if (!votes) return std::unexpected(votes.error());
  block.votes = std::move(*votes);
  auto extensions = read_list<BlockExtension>(reader, kMaxBlockExtensions, decode_block_extension);
  if (!extensions) return std::unexpected(extensions.error());
  block.extensions = std::move(*extensions);
  auto attestations = read_list<FfgAttestation>(reader, kMaxBlockAttestations, decode_attestation);
  if (!attestations) return std::unexpected(attestations.error());
  block.attestations = std::move(*attestations);
  auto evidence = read_list<FfgEvidence>(reader, kMaxBlockEvidence, decode_evidence);
  if (!evidence) return std::unexpected(evidence.error());
  block.evidence = std::move(*evidence);
  return block;
}

Block clone_block_for_submit(const Block& block) {
  // Every field is held by value, so the copy constructor already copies all the way down.
  return Block(block);
}

}  // namespace mrvd
