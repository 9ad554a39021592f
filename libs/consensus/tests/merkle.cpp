/*
 * Checks how a block's contents are reduced to one commitment hash. Small helpers rebuild the
 * expected tagged leaf and node hashes by hand, and the tests compare merkle_root with them and
 * with fixed hex roots. Further tests build blocks, pass them through collect_stake_changes and
 * block_commitment_leaves, and compare each section's hash with bytes serialized in the test.
 * Section order and list encoding are therefore pinned here: reordering leaves or changing a count
 * prefix makes these tests fail.
 */
#include "mrvd/consensus/merkle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/hash.hpp"
#include "mrvd/consensus/transaction.hpp"

namespace mrvd {
namespace {

Hash256 filled(std::uint8_t byte) {
  Hash256 hash;
  hash.bytes.fill(byte);
  return hash;
}

// merkle_root takes untagged hashes and applies this leaf step itself, so expected trees must
// start from leaf(x), not from x.
Hash256 leaf(const Hash256& x) {
  return tagged_hash(domain_tag::merkle_leaf, x.bytes);
}

// The order of the arguments matters: left fills bytes 0 to 31 and right fills bytes 32 to 63. The
// array starts uninitialized, and the two copies together cover all 64 bytes before it is hashed.
Hash256 node(const Hash256& left, const Hash256& right) {
  std::array<std::uint8_t, 64> pair;
  std::copy(left.bytes.begin(), left.bytes.end(), pair.begin());
  std::copy(right.bytes.begin(), right.bytes.end(), pair.begin() + 32);
  return tagged_hash(domain_tag::merkle_node, pair);
}

TEST(MerkleRoot, ShapeOfTheTree) {
  std::vector<Hash256> x;
  std::vector<Hash256> l;
  for (std::uint8_t i = 0; i < 6; ++i) {
    x.push_back(filled(i));
    l.push_back(leaf(x.back()));
  }
  struct Case {
    std::size_t count;
    Hash256 expected;
  };
  // An odd node at the end of a level moves up unchanged instead of being paired with itself. With
  // 3 leaves, l0 and l1 combine first and l2 joins them one level higher. A count of 0 yields a
  // default Hash256.
  const Case cases[] = {
      {0, Hash256{}},
      {1, l[0]},
      {2, node(l[0], l[1])},
      {3, node(node(l[0], l[1]), l[2])},
      {4, node(node(l[0], l[1]), node(l[2], l[3]))},
      // l4 is carried up twice unchanged.
      {5, node(node(node(l[0], l[1]), node(l[2], l[3])), l[4])},
      {6, node(node(node(l[0], l[1]), node(l[2], l[3])), node(l[4], l[5]))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merkle_root(std::span(x).first(c.count)), c.expected) << c.count << " leaves";
  }
  // Even a single leaf is hashed under the leaf tag, so the root of a one-entry list is not the
  // entry itself.
  EXPECT_NE(merkle_root(std::span(x).first(1)), x[0]);
}

TEST(MerkleRoot, MatchesAnIndependentComputation) {
  // Leaves 00..00, 01..01, 02..02, ...; roots from a separate reference
  // implementation over a stock SHA-256.
  const std::vector<Hash256> abc{filled(0), filled(1), filled(2)};
  // Repeats the last entry of abc. A tree that paired an odd leaf with itself would give both
  // lists the same root; here the two expected roots differ.
  const std::vector<Hash256> abcc{filled(0), filled(1), filled(2), filled(2)};
  const std::vector<Hash256> five{filled(0), filled(1), filled(2), filled(3), filled(4)};
  EXPECT_EQ(to_hex(merkle_root(abc).bytes),
            "fdc4bcd13f1279c88a93e81f38bb09c2105a8ce65d28215229551ed6ce768141");
  EXPECT_EQ(to_hex(merkle_root(abcc).bytes),
            "66b10f95d26f3880a42838995e02e79a25314f7cc83c967fe6d70dd9b38bb006");
  EXPECT_EQ(to_hex(merkle_root(five).bytes),
            "2a37b187834e02f4d7180d0b2465ffcbc8bbb3fffd2b42b7809c71e1c03e01b9");
}

Transaction tx_without_inputs() {
  Transaction tx;
  tx.version = 2;
  return tx;
}

TxInput spending(std::uint8_t txid_byte, std::uint32_t index) {
  TxInput input;
  input.prev_out.txid = filled(txid_byte);
  input.prev_out.index = index;
  return input;
}

// The kind is taken by value and moved into the output. The amount is fixed at 1, since these
// tests look only at kinds and positions.
TxOutput output_of(OutputKind kind, std::uint8_t payload_byte = 0) {
  TxOutput output;
  output.value = 1;
  output.payload.fill(payload_byte);
  output.kind = std::move(kind);
  return output;
}

OutPoint outpoint(std::uint8_t txid_byte, std::uint32_t index) {
  return OutPoint{filled(txid_byte), index};
}

TEST(BlockCommitment, MinimalBlockHasFiveLeaves) {
  Block block;
  block.transactions.push_back(tx_without_inputs());
  const StakeChanges changes = collect_stake_changes(block);
  EXPECT_EQ(changes, StakeChanges{});
  const std::vector<Hash256> leaves = block_commitment_leaves(block, changes);
  // The stake change section is three lists, each with a four-byte count, so empty changes
  // serialize to 3 * 4 = 12 zero bytes. The other sections hold one list each, hence four zero
  // bytes.
  const ByteBuffer twelve_zeros(12, 0);
  const ByteBuffer four_zeros(4, 0);
  const std::vector<Hash256> expected{
      compute_wtxid(block.transactions[0]),
      tagged_hash(domain_tag::stake_change, twelve_zeros),
      tagged_hash(domain_tag::ffg_attestations, four_zeros),
      tagged_hash(domain_tag::ffg_evidence, four_zeros),
      tagged_hash(domain_tag::votes, four_zeros),
  };
  EXPECT_EQ(leaves, expected);
  // block_commitment_root receives only the block, so it has to arrive at the same stake changes
  // that the test collected separately.
  EXPECT_EQ(block_commitment_root(block), merkle_root(expected));
  // From a separate reference implementation over a stock SHA-256.
  EXPECT_EQ(to_hex(block_commitment_root(block).bytes),
            "f6d430887915c4e080b7303e7bd0abf88ae4bedfec8133133c01f8ea4ba98d81");
}

TEST(BlockCommitment, ExtensionLeafSitsAfterTheStakeChangeLeaf) {
  Block block;
  block.transactions.push_back(tx_without_inputs());
  // A block without extensions gets no extension leaf at all, unlike the other lists, which
  // contribute a leaf even when empty.
  const std::vector<Hash256> without = block_commitment_leaves(block, {});
  block.extensions.push_back(BlockExtension{7, {1, 2, 3}});
  const std::vector<Hash256> with = block_commitment_leaves(block, {});
  ASSERT_EQ(with.size(), without.size() + 1);
  EXPECT_EQ(with[0], without[0]);
  EXPECT_EQ(with[1], without[1]);
  // All extensions share one leaf: the count (1), then for this entry its number 7 and its
  // length-prefixed data.
  ByteBuffer section;
  write_u32(section, 1);
  write_u32(section, 7);
  write_var_bytes(section, block.extensions[0].data);
  EXPECT_EQ(with[2], tagged_hash(domain_tag::block_ext, section));
  // The remaining leaves keep their order and only shift by one: what was at index 2 is now at
  // index 3.
  EXPECT_EQ(std::vector<Hash256>(with.begin() + 3, with.end()),
            std::vector<Hash256>(without.begin() + 2, without.end()));
}

TEST(BlockCommitment, SectionsHashTheBlocksOwnListEncodings) {
  Vote vote;
  vote.first_number = 9;
  vote.vote = true;
  FfgAttestation attestation;
  attestation.number = 3;
  attestation.signers = {1, 2};
  FfgEvidence evidence;
  evidence.entries.resize(2);

  ByteBuffer votes;
  write_u32(votes, 2);
  encode_vote(vote, votes);
  encode_vote(Vote{}, votes);
  // A four-byte count plus two votes of 137 bytes each makes 278 bytes. A default Vote takes the
  // same room as a filled one, so the encoding has a fixed size for both.
  EXPECT_EQ(votes.size(), 4u + 2 * 137);
  EXPECT_EQ(votes_hash(std::vector<Vote>{vote, Vote{}}), tagged_hash(domain_tag::votes, votes));

  ByteBuffer attestations;
  write_u32(attestations, 1);
  encode_attestation(attestation, attestations);
  EXPECT_EQ(ffg_attestations_hash(std::vector<FfgAttestation>{attestation}),
            tagged_hash(domain_tag::ffg_attestations, attestations));

  ByteBuffer evidences;
  write_u32(evidences, 1);
  encode_evidence(evidence, evidences);
  EXPECT_EQ(ffg_evidence_hash(std::vector<FfgEvidence>{evidence}),
            tagged_hash(domain_tag::ffg_evidence, evidences));

  // The sections of a block are exactly these hashes, also for its votes.
  Block block;
  block.votes = {vote, Vote{}};
  block.attestations = {attestation};
  block.evidence = {evidence};
  const std::vector<Hash256> leaves = block_commitment_leaves(block, {});
  // The block has no transactions and no extensions, so index 0 is the stake change leaf and the
  // three list sections follow at 1, 2 and 3.
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[1], tagged_hash(domain_tag::ffg_attestations, attestations));
  EXPECT_EQ(leaves[2], tagged_hash(domain_tag::ffg_evidence, evidences));
  EXPECT_EQ(leaves[3], tagged_hash(domain_tag::votes, votes));
}

TEST(CollectStakeChanges, FollowsTheCollectionRules) {
  Block block;
  // No inputs: skipped, whatever its outputs and extensions say.
  Transaction coinbase = tx_without_inputs();
  coinbase.version = 3;
  coinbase.outputs.push_back(output_of(OutputKind{OutputKind::StakeRegistration{}}));
  coinbase.outputs.push_back(output_of(OutputKind{OutputKind::StakeMarker{}}));
  coinbase.extensions.push_back(TxExtension{2, {}});
  block.transactions.push_back(coinbase);

  // Two stake markers: its spent outpoints count once.
  Transaction marker;
  marker.version = 2;
  // Deliberately unsorted. Index 256 against 1 separates numeric order from byte order: as
  // little-endian bytes, 256 starts with 00 and 1 starts with 01, so a byte comparison would put
  // 256 first.
  marker.inputs = {spending(0x50, 256), spending(0x50, 1), spending(0x40, 9)};
  marker.outputs = {output_of(OutputKind{OutputKind::StakeMarker{}}), output_of(OutputKind{}),
                    output_of(OutputKind{OutputKind::StakeMarker{}})};
  block.transactions.push_back(marker);

  // Three registrations at positions 0, 2 and 3.
  Transaction registering;
  registering.version = 3;
  // This transaction has no stake marker, so its spent outpoint must not show up in
  // spent_outpoints.
  registering.inputs = {spending(0x60, 0)};
  registering.outputs = {output_of(OutputKind{OutputKind::StakeRegistration{}}), output_of(OutputKind{}),
                         output_of(OutputKind{OutputKind::StakeRegistration{}}),
                         output_of(OutputKind{OutputKind::StakeRegistration{}})};
  // Kinds 2 and 3 together still give one change entry; kind 4 none.
  registering.extensions = {TxExtension{3, {}}, TxExtension{2, {}}, TxExtension{4, {}}};
  block.transactions.push_back(registering);

  Transaction other_change;
  other_change.version = 3;
  other_change.inputs = {spending(0x70, 0)};
  // The kind 2 extension comes second, so a collector that looked only at the first extension
  // would miss this transaction.
  other_change.extensions = {TxExtension{4, {}}, TxExtension{2, {}}};
  block.transactions.push_back(other_change);

  // Has an input but no stake output and no extension of kind 2 or 3, so it must leave all three
  // lists untouched.
  Transaction unrelated;
  unrelated.version = 3;
  unrelated.inputs = {spending(0x80, 0)};
  unrelated.outputs = {output_of(OutputKind{})};
  unrelated.extensions = {TxExtension{1, {}}};
  block.transactions.push_back(unrelated);

  const StakeChanges changes = collect_stake_changes(block);
  // Sorted by txid bytes, then index as a number: 1 before 256.
  EXPECT_EQ(changes.spent_outpoints,
            (std::vector<OutPoint>{outpoint(0x40, 9), outpoint(0x50, 1), outpoint(0x50, 256)}));
  const Hash256 reg_txid = compute_txid(registering);
  // The index is the position among all outputs, not among registrations, which is why 1 is
  // absent: that slot holds an ordinary output.
  EXPECT_EQ(changes.registrations,
            (std::vector<StakeRegistrationRef>{{reg_txid, 0}, {reg_txid, 2}, {reg_txid, 3}}));
  EXPECT_EQ(changes.change_txids, (std::vector<Hash256>{reg_txid, compute_txid(other_change)}));

  // Three lists in a row, each led by its count: 3 outpoints and 3 registrations of 36 bytes, then
  // 2 txids of 32 bytes. With the 12 bytes of counts that is 292 bytes.
  ByteBuffer section;
  write_u32(section, 3);
  for (const OutPoint& o : changes.spent_outpoints) {
    write_hash32(section, o.txid);
    write_u32(section, o.index);
  }
  write_u32(section, 3);
  for (const auto& r : changes.registrations) {
    write_hash32(section, r.txid);
    write_u32(section, r.index);
  }
  write_u32(section, 2);
  write_hash32(section, reg_txid);
  write_hash32(section, compute_txid(other_change));
  EXPECT_EQ(stake_change_hash(changes), tagged_hash(domain_tag::stake_change, section));
}

TEST(CollectStakeChanges, SortsRegistrationsAcrossTransactionsAndKeepsDuplicates) {
  Block block;
  Transaction a;
  a.version = 2;
  // The same outpoint is listed twice within one transaction, and b copies it, so the block names
  // it four times and all four must survive collection.
  a.inputs = {spending(1, 0), spending(1, 0)};
  a.outputs = {output_of(OutputKind{OutputKind::StakeMarker{}}),
               output_of(OutputKind{OutputKind::StakeRegistration{}})};
  Transaction b = a;
  b.lock_time = 1;  // a different txid
  block.transactions = {a, b};
  const StakeChanges changes = collect_stake_changes(block);
  EXPECT_EQ(changes.spent_outpoints, std::vector<OutPoint>(4, outpoint(1, 0)));
  Hash256 first = compute_txid(a);
  Hash256 second = compute_txid(b);
  // Which txid sorts lower depends on the hash values, so the expected order is worked out here
  // rather than assumed from block order.
  if (second.bytes < first.bytes) std::swap(first, second);
  EXPECT_EQ(changes.registrations, (std::vector<StakeRegistrationRef>{{first, 1}, {second, 1}}));
}

}  // namespace
}  // namespace mrvd
