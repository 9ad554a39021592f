/*
 * Pins the byte layout of a block, the limits its decoder enforces, and block equality and
 * cloning. Two fixtures pair a filled value with bytes placed by hand at fixed offsets, so an
 * encoder and a decoder that share a mistake still fail. The refusal and limit tests instead
 * append raw fields through Wire, in the order header, proof, transactions, votes, extensions,
 * attestations, evidence, and often stop right after the field under test. A new or resized field
 * moves the later offsets in the fixtures and the zero runs in the Wire helpers, so both have to
 * change together.
 */
#include "mrvd/consensus/block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transaction_golden.hpp"

namespace mrvd {
namespace {

using test::Bytes;
using test::Golden;
using test::hash_pattern;
using test::pattern;
using test::pattern_bytes;
using test::Wire;

Bytes encoded(const Block& block) {
  Bytes out;
  encode_block(block, out);
  return out;
}

std::expected<Block, CodecError> decode_all(const Bytes& bytes) {
  return test::decode_all_with(bytes, decode_block);
}

std::string decode_error(const Bytes& bytes) {
  return test::decode_error_with(bytes, decode_block);
}

// The three numbers use different multiples of the marker, so exchanged fields show up: marker 3
// gives bytes of 0x03, 0x06 and 0x09. The second hash starts 0x40 higher than the first for the
// same reason. Markers above 0x55 would carry between bytes in the third number.
FfgAttestationData attestation_data(std::uint8_t marker) {
  return FfgAttestationData{0x0101010101010101ull * marker, 0x0202020202020202ull * marker,
                            hash_pattern(marker), 0x0303030303030303ull * marker,
                            hash_pattern(static_cast<std::uint8_t>(marker + 0x40))};
}

// Writes the same values as attestation_data for the same marker, at their places in an 88-byte
// record: three 8-byte numbers and two 32-byte hashes. The two functions must change together.
void place_attestation_data(Golden& g, std::size_t offset, std::uint8_t marker) {
  g.u64(offset, 0x0101010101010101ull * marker);
  g.u64(offset + 8, 0x0202020202020202ull * marker);
  g.bytes(offset + 16, pattern<32>(marker));
  g.u64(offset + 48, 0x0303030303030303ull * marker);
  g.bytes(offset + 56, pattern<32>(static_cast<std::uint8_t>(marker + 0x40)));
}

// A block with a header-parent proof and one element in each of the five
// lists, every field carrying its own marker at the offset worked out from
// the field tables.
struct FullBlockFixture {
  Block block;
  Bytes bytes;

  FullBlockFixture() {
    BlockHeader& h = block.header;
    h.version = 0x11121314;
    h.prev_hash = hash_pattern(0x20);
    h.commitment_root = hash_pattern(0x40);
    h.filter_header = hash_pattern(0x60);
    h.state_root = hash_pattern(0x80);
    h.extra_hash = hash_pattern(0xA0);
    h.time = 0x2122232425262728;
    h.bits = 0x31323334;
    h.algorithm = PowAlgorithm::Kawpow;
    h.nonce = 0x4142434445464748;
    h.mix_or_seed = hash_pattern(0xC0);

    // The branches hold one and two hashes, so mixing up their counts or their order changes the
    // bytes.
    HeaderParentProof proof;
    proof.data = pattern_bytes(3, 0xE0);
    proof.hash = hash_pattern(0x05);
    proof.first_branch = {hash_pattern(0x25)};
    proof.first_index = 0x51525354;
    proof.second_branch = {hash_pattern(0x45), hash_pattern(0x65)};
    proof.second_index = 0x61626364;
    proof.parent_header = pattern<80>(0x85);
    block.proof.value = proof;

    Transaction tx;
    tx.version = 1;
    tx.lock_time = 0x71727374;
    block.transactions = {tx};

    block.votes = {
        Vote{hash_pattern(0x0A), 0x81828384, hash_pattern(0x2A), true, 0x91929394, pattern<64>(0x4A)}};
    block.extensions = {BlockExtension{0xA1A2A3A4, pattern_bytes(2, 0xF0)}};
    block.attestations = {
        FfgAttestation{0xB1B2B3B4, attestation_data(0x03), pattern_bytes(3, 0xF4), pattern<96>(0x13)}};

    FfgEvidence evidence;
    // The first half has one key and the second has none, so the layout is tested with both a
    // filled and an empty key list.
    evidence.first = FfgSignedAttestation{{pattern<48>(0x33)}, attestation_data(0x07), pattern<96>(0x53)};
    evidence.second = FfgSignedAttestation{{}, attestation_data(0x09), pattern<96>(0x73)};
    evidence.entries = {FfgEvidenceEntry{pattern<48>(0x93), pattern<96>(0xB3)}};
    block.evidence = {evidence};

    // 1399 is the end of the last field: the entry signature starts at 1303 and takes 96 bytes.
    Golden g(1399);
    // Header.
    g.u32(0, 0x11121314);
    g.bytes(4, pattern<32>(0x20));
    g.bytes(36, pattern<32>(0x40));
    g.bytes(68, pattern<32>(0x60));
    g.bytes(100, pattern<32>(0x80));
    g.bytes(132, pattern<32>(0xA0));
    g.u64(164, 0x2122232425262728);
    g.u32(172, 0x31323334);
    // The algorithm is stored as one byte, and Kawpow is 3.
    g.u8(176, 3);
    g.u64(177, 0x4142434445464748);
    g.bytes(185, pattern<32>(0xC0));
    // Proof: tag 1, header parent.
    g.u8(217, 1);
    // Variable parts carry a 4-byte count in front. The proof takes 133 fixed bytes, 3 of data and
    // three hashes of 32, which is 232 and puts the transaction count at 449.
    g.u32(218, 3);
    g.bytes(222, pattern_bytes(3, 0xE0));
    g.bytes(225, pattern<32>(0x05));
    g.u32(257, 1);
    g.bytes(261, pattern<32>(0x25));
    g.u32(293, 0x51525354);
    g.u32(297, 2);
    g.bytes(301, pattern<32>(0x45));
    g.bytes(333, pattern<32>(0x65));
    g.u32(365, 0x61626364);
    g.bytes(369, pattern<80>(0x85));
    // Transactions: one version-1 transaction without inputs or outputs.
    g.u32(449, 1);
    g.u32(453, 1);
    g.u32(457, 0);
    g.u32(461, 0);
    g.u32(465, 0x71727374);
    // Votes.
    g.u32(469, 1);
    g.bytes(473, pattern<32>(0x0A));
    g.u32(505, 0x81828384);
    g.bytes(509, pattern<32>(0x2A));
    g.u8(541, 1);
    g.u32(542, 0x91929394);
    g.bytes(546, pattern<64>(0x4A));
    // Block extensions.
    g.u32(610, 1);
    g.u32(614, 0xA1A2A3A4);
    g.u32(618, 2);
    g.bytes(622, pattern_bytes(2, 0xF0));
    // Attestations.
    g.u32(624, 1);
    g.u32(628, 0xB1B2B3B4);
    place_attestation_data(g, 632, 0x03);
    g.u32(720, 3);
    g.bytes(724, pattern_bytes(3, 0xF4));
    g.bytes(727, pattern<96>(0x13));
    // Evidence: first half, second half, entries.
    g.u32(823, 1);
    g.u32(827, 1);
    g.bytes(831, pattern<48>(0x33));
    place_attestation_data(g, 879, 0x07);
    g.bytes(967, pattern<96>(0x53));
    // The second half has no keys, so its attestation data follows the zero count directly.
    g.u32(1063, 0);
    place_attestation_data(g, 1067, 0x09);
    g.bytes(1155, pattern<96>(0x73));
    g.u32(1251, 1);
    g.bytes(1255, pattern<48>(0x93));
    g.bytes(1303, pattern<96>(0xB3));
    bytes = g.finish();
  }
};

// The blob-parent proof on its own.
struct BlobProofFixture {
  PowProof proof;
  Bytes bytes;

  // Both indexes are encoded next to each other, ahead of the second branch. In the header-parent
  // proof each index follows its own branch, so the two layouts cannot share one reading order.
  BlobProofFixture() {
    BlobParentProof blob;
    blob.blob = pattern_bytes(2, 0x10);
    blob.data = pattern_bytes(1, 0x20);
    blob.number = 0x3132333435363738;
    blob.first_branch = {hash_pattern(0x40)};
    blob.first_index = 0x51525354;
    blob.second_index = 0x61626364;
    blob.second_branch = {hash_pattern(0x80)};
    proof.value = blob;

    // 33 fixed bytes with the tag, 2 of blob, 1 of data and two hashes of 32 give 100.
    Golden g(100);
    g.u8(0, 2);
    g.u32(1, 2);
    g.bytes(5, pattern_bytes(2, 0x10));
    g.u32(7, 1);
    g.bytes(11, pattern_bytes(1, 0x20));
    g.u64(12, 0x3132333435363738);
    g.u32(20, 1);
    g.bytes(24, pattern<32>(0x40));
    g.u32(56, 0x51525354);
    g.u32(60, 0x61626364);
    g.u32(64, 1);
    g.bytes(68, pattern<32>(0x80));
    bytes = g.finish();
  }
};

TEST(BlockGolden, EverySectionMatchesHandLaidBytes) {
  const FullBlockFixture f;
  EXPECT_EQ(encoded(f.block), f.bytes);
  auto decoded = decode_all(f.bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, f.block);
}

TEST(BlockGolden, BlobParentProofMatchesHandLaidBytes) {
  const BlobProofFixture f;
  Bytes out;
  encode_pow_proof(f.proof, out);
  EXPECT_EQ(out, f.bytes);
  ByteReader reader(f.bytes);
  auto decoded = decode_pow_proof(reader);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, f.proof);
  // The proof decoder must stop exactly at its own end, because in a block the transaction count
  // follows.
  EXPECT_EQ(reader.remaining(), 0u);
}

// All counts in the fixture are within their limits, so running out of input is the one error a
// cut can cause. The loop stops before the full length, which decodes.
TEST(BlockGolden, EveryTruncationFailsShort) {
  const Bytes bytes = FullBlockFixture().bytes;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + n);
    EXPECT_EQ(decode_error(prefix), "unexpected end of input") << "prefix of " << n << " bytes";
  }
}

TEST(BlockDecode, EmptyBlockIsHeaderProofTagAndFiveZeroCounts) {
  Block block;
  const Bytes bytes = encoded(block);
  // The header takes 217 bytes, the proof tag 1 and the five counts 4 each: 217 + 1 + 20 = 238.
  // That every byte is zero also fixes the default header fields and the tag of an absent proof.
  ASSERT_EQ(bytes.size(), 238u);
  EXPECT_EQ(bytes, Bytes(238, 0));
  auto decoded = decode_all(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, block);
}

TEST(BlockDecode, BytesAfterTheBlockStayInTheReader) {
  Bytes bytes = FullBlockFixture().bytes;
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  ByteReader reader(bytes);
  auto block = decode_block(reader);
  ASSERT_TRUE(block);
  EXPECT_EQ(reader.remaining(), 5u);
  // The same bytes are an error when the value has to fill the whole input; that check belongs to
  // decode_whole, not to decode_block.
  EXPECT_EQ(decode_whole(bytes, decode_block).error().message(), "trailing bytes after value");
}

// The bytes of a block up to one of its sections: a zero header, a `None`
// proof, then `lists` zero counts.
Wire block_up_to(int lists) {
  Wire w;
  w.zeros(217).u8(0);
  for (int i = 0; i < lists; ++i) w.u32(0);
  return w;
}

// Writes the header and a complete header-parent proof, with hash counts that match the hashes
// present. It ends after the 80-byte parent header, so it is not a whole block until
// then_empty_lists adds the counts.
Wire with_header_proof(std::uint32_t data_size, std::uint32_t first, std::uint32_t second) {
  Wire w;
  w.zeros(217).u8(1).u32(data_size).zeros(data_size).zeros(32);
  w.u32(first).zeros(32 * std::size_t{first}).u32(0);
  w.u32(second).zeros(32 * std::size_t{second}).u32(0).zeros(80);
  return w;
}

Wire with_blob_proof(std::uint32_t blob, std::uint32_t data, std::uint32_t first, std::uint32_t second) {
  Wire w;
  w.zeros(217).u8(2).u32(blob).zeros(blob).u32(data).zeros(data).u64(0);
  // The first zero after the hashes is the first index and the next one is the second index, both
  // ahead of the second branch.
  w.u32(first).zeros(32 * std::size_t{first}).u32(0).u32(0);
  w.u32(second).zeros(32 * std::size_t{second});
  return w;
}

Wire then_empty_lists(Wire w) {
  for (int i = 0; i < 5; ++i) w.u32(0);
  return w;
}

// The vote is complete but the three later lists are missing, so this serves for bytes that are
// refused at the vote.
Wire one_vote(std::uint8_t flag) {
  Wire w = block_up_to(1);
  w.u32(1).zeros(32).u32(0).zeros(32).u8(flag).u32(0).zeros(64);
  return w;
}

// A block up to and including the vote byte of its first vote.
Wire vote_byte_only(std::uint8_t flag) {
  Wire w = block_up_to(1);
  w.u32(1).zeros(32).u32(0).zeros(32).u8(flag);
  return w;
}

// Takes its argument by value, so the caller's bytes stay whole. The input must not be empty, as
// pop_back on an empty vector is undefined.
Wire without_last_byte(Wire w) {
  w.out.pop_back();
  return w;
}

TEST(BlockDecode, RefusalsCarryTheirExactTexts) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // Many rows end right after an excessive count. They pass only if the limit is checked before
  // the elements are read; otherwise the error would be the end of input. The size limit on a
  // proof counts its tag byte: 133 fixed bytes, 100,000 of data and 62 hashes of 32 make 102,117,
  // and for the blob form 33 + 256 + 100,000 + 64 hashes make 102,337. Each part of those two
  // proofs is within its own limit, so the total alone is refused.
  const std::vector<Case> cases = {
      {"six votes", block_up_to(1).u32(6).out, "length 6 exceeds maximum 5"},
      {"vote byte 2", one_vote(2).out, "invalid value: vote must be 0 or 1"},
      {"vote byte 255", one_vote(255).out, "invalid value: vote must be 0 or 1"},
      {"proof tag 3", Wire().zeros(217).u8(3).out, "invalid value: unsupported proof-of-work proof"},
      {"proof tag 255", Wire().zeros(217).u8(255).out, "invalid value: unsupported proof-of-work proof"},
      {"transactions", block_up_to(0).u32(62'501).out, "length 62501 exceeds maximum 62500"},
      {"extensions", block_up_to(2).u32(9).out, "length 9 exceeds maximum 8"},
      {"extension bytes", block_up_to(2).u32(1).u32(0).u32(65'537).zeros(65'537).out,
       "length 65537 exceeds maximum 65536"},
      {"attestations", block_up_to(3).u32(65).out, "length 65 exceeds maximum 64"},
      {"signers", block_up_to(3).u32(1).u32(0).zeros(88).u32(1'000'001).out,
       "length 1000001 exceeds maximum 1000000"},
      {"evidence", block_up_to(4).u32(5).out, "length 5 exceeds maximum 4"},
      {"first half keys", block_up_to(4).u32(1).u32(65).out, "length 65 exceeds maximum 64"},
      {"second half keys", block_up_to(4).u32(1).u32(0).zeros(88 + 96).u32(65).out,
       "length 65 exceeds maximum 64"},
      {"entries", block_up_to(4).u32(1).u32(0).zeros(88 + 96).u32(0).zeros(88 + 96).u32(129).out,
       "length 129 exceeds maximum 128"},
      {"header proof data", Wire().zeros(217).u8(1).u32(100'001).out, "length 100001 exceeds maximum 100000"},
      {"header proof first branch", Wire().zeros(217).u8(1).u32(0).zeros(32).u32(33).out,
       "length 33 exceeds maximum 32"},
      {"header proof second branch", with_header_proof(0, 0, 31).out, "length 31 exceeds maximum 30"},
      {"blob", Wire().zeros(217).u8(2).u32(257).out, "length 257 exceeds maximum 256"},
      {"blob data", Wire().zeros(217).u8(2).u32(0).u32(100'001).out, "length 100001 exceeds maximum 100000"},
      {"blob first branch", Wire().zeros(217).u8(2).u32(0).u32(0).u64(0).u32(33).out,
       "length 33 exceeds maximum 32"},
      {"blob second branch", with_blob_proof(0, 0, 0, 33).out, "length 33 exceeds maximum 32"},
      {"oversized header proof", with_header_proof(100'000, 32, 30).out,
       "length 102117 exceeds maximum 101000"},
      {"oversized blob proof", with_blob_proof(256, 100'000, 32, 32).out,
       "length 102337 exceeds maximum 101000"},
      // Which error comes first: the vote byte is refused as soon as it is
      // read, and a proof body that fails reports its own error, not the size.
      {"vote byte 2 with nothing after it", vote_byte_only(2).out, "invalid value: vote must be 0 or 1"},
      {"oversized header proof cut short", without_last_byte(with_header_proof(100'000, 32, 30)).out,
       "unexpected end of input"},
      {"oversized header proof with a long second branch",
       [] {
         Wire w;
         // By the time the second count is read, the proof has already used 101,069 bytes, more
         // than the limit of 101,000. The branch error must still win, which shows that the total
         // is judged after the body.
         w.zeros(217).u8(1).u32(100'000).zeros(100'000 + 32);
         w.u32(32).zeros(32 * 32).u32(0).u32(31);
         return w.out;
       }(),
       "length 31 exceeds maximum 30"},
      {"oversized blob proof cut short", without_last_byte(with_blob_proof(256, 100'000, 32, 32)).out,
       "unexpected end of input"},
      // A transaction's own limit comes back through the block unchanged.
      {"outputs of a transaction", block_up_to(0).u32(1).u32(1).u32(0).u32(2001).out,
       "length 2001 exceeds maximum 2000"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.name;
}

TEST(BlockDecode, LimitsThemselvesAreAccepted) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Wire extension = block_up_to(2);
  // After the extension come two zero counts, for attestations and evidence, so that the block is
  // complete.
  extension.u32(1).u32(7).u32(65'536).zeros(65'536).u32(0).u32(0);
  Wire five_votes = block_up_to(1);
  five_votes.u32(5);
  // The vote byte alternates between 0 and 1, which covers both accepted values.
  for (int i = 0; i < 5; ++i) five_votes.zeros(32).u32(0).zeros(32).u8(i % 2).u32(0).zeros(64);
  five_votes.u32(0).u32(0).u32(0);
  const std::vector<Case> cases = {
      // 133 fixed bytes with the tag, 99,971 of data and 28 hashes: exactly 101,000.
      {"proof of exactly the limit", then_empty_lists(with_header_proof(99'971, 28, 0)).out},
      {"header proof branches of 32 and 30", then_empty_lists(with_header_proof(0, 32, 30)).out},
      {"blob proof branches of 32 and 32", then_empty_lists(with_blob_proof(256, 0, 32, 32)).out},
      {"extension of 65,536 bytes", extension.out},
      {"five votes", five_votes.out},
  };
  // Encoding the result again and comparing it with the input shows that nothing at the limits is
  // shortened or lost.
  for (const Case& c : cases) {
    auto block = decode_all(c.bytes);
    ASSERT_TRUE(block) << c.name << ": " << block.error().message();
    EXPECT_EQ(encoded(*block), c.bytes) << c.name;
  }
}

TEST(BlockEquality, OneSignatureByteDeepInsideMakesBlocksDiffer) {
  FullBlockFixture f;
  TxInput input;
  // Two signatures in the last transaction put the changed byte several containers deep, where a
  // comparison of sizes or of the first elements would miss it.
  input.signatures = {pattern<65>(1), pattern<65>(2)};
  Transaction last;
  last.version = 2;
  last.inputs = {input};
  f.block.transactions.push_back(last);

  Block other = f.block;
  // The copy has to be equal first; otherwise the inequality below would prove nothing.
  EXPECT_EQ(other, f.block);
  other.transactions.back().inputs[0].signatures[1][40] ^= 0x01;
  EXPECT_NE(other, f.block);
}

TEST(BlockEquality, EverySectionCounts) {
  const Block block = FullBlockFixture().block;
  // Each copy gets one change in one section. Transactions are absent here because the test above
  // covers them. The proof appears twice, once with another alternative and once with the same
  // alternative and one changed hash byte.
  std::vector<Block> changed(8, block);
  changed[0].header.extra_hash.bytes[31] ^= 1;
  changed[1].proof.value = PowProof::None{};
  std::get<HeaderParentProof>(changed[2].proof.value).second_branch[1].bytes[0] ^= 1;
  // The fixture votes true, so false is a real change. The other in-place edits use exclusive or,
  // which alters the value whatever it was.
  changed[3].votes[0].vote = false;
  changed[4].extensions[0].kind ^= 1;
  changed[5].attestations[0].data.third_number ^= 1;
  changed[6].evidence[0].second.data.second_hash.bytes[5] ^= 1;
  changed[7].evidence[0].entries[0].signature[95] ^= 1;
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], block) << i;
}

TEST(BlockClone, CopyIsEqualAndSharesNothing) {
  const FullBlockFixture f;
  const Block job = f.block;
  Block copy = clone_block_for_submit(job);
  EXPECT_EQ(copy, job);

  copy.header.nonce = 0xFFFFFFFFFFFFFFFF;
  copy.header.mix_or_seed = hash_pattern(0x99);
  EXPECT_NE(copy, job);
  // The nonce and the mix are set on the copy while the job must keep its own, so that one job can
  // be submitted with different solutions.
  EXPECT_EQ(job.header.nonce, 0x4142434445464748u);
  EXPECT_EQ(job.header.mix_or_seed, hash_pattern(0xC0));

  // Writing through every owned part of the copy leaves the job's block as it was.
  Block deep = clone_block_for_submit(job);
  std::get<HeaderParentProof>(deep.proof.value).data[0] ^= 1;
  deep.transactions[0].lock_time ^= 1;
  deep.extensions[0].data[0] ^= 1;
  deep.attestations[0].signers[0] ^= 1;
  deep.evidence[0].first.keys[0][0] ^= 1;
  // Comparing with the fixture's bytes, not with another copy, would reveal a write that reached
  // the job through shared storage. The check after it confirms that the writes did change the
  // clone.
  EXPECT_EQ(encoded(job), f.bytes);
  EXPECT_NE(encoded(deep), f.bytes);
}

}  // namespace
}  // namespace mrvd
