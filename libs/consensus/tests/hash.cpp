#include "mrvd/consensus/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"

namespace mrvd {
namespace {

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Expected digests computed independently (Python's hashlib) as
// SHA-256(SHA-256(tag) || SHA-256(tag) || data).
TEST(TaggedHash, KnownAnswers) {
  std::vector<std::uint8_t> hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::string_view tag;
    std::vector<std::uint8_t> data;
    std::string digest;
  };
  const Case cases[] = {
      {domain_tag::txid, {}, "6528a1241c8314a2be319fb8141d93a14016a5536721b2040ce3e797e62912db"},
      {domain_tag::txid, {'a', 'b', 'c'}, "ceedea133d05cc7c1b5ceb8d7ebb2d5a75a6ea1437f77a7ae94835c65dee2c6e"},
      {domain_tag::merkle_leaf, hundred, "efb123d5c1fd3ad1deb927421a73801b7a65e9582a702f3cc64c53ff0aa61bb1"},
      {"", {}, "2dba5dbc339e7316aea2683faf839c1b7b1ee2313db792112588118df066aa35"},
      {"mrvd/txid/v1", {'a', 'b', 'c'}, "72e1f76e7d65d0a2d83c4c2728783bc60a82bf960cf1c63eaeb5f6fd9d7c135c"},
      {"MRVD/txid/v2", {'a', 'b', 'c'}, "a68dd0190466b92e2c176c335f077634c3d111906a2f52a8050b3cb1ec345f9b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(tagged_hash(c.tag, c.data).bytes), c.digest) << c.tag;
  }
}

TEST(TaggedHash, EmptyDataIsOneBlockOfTwoTagDigests) {
  const Hash256 t = sha256(text_bytes(domain_tag::filter));
  std::vector<std::uint8_t> block(t.bytes.begin(), t.bytes.end());
  block.insert(block.end(), t.bytes.begin(), t.bytes.end());
  EXPECT_EQ(tagged_hash(domain_tag::filter, {}), sha256(block));
}

// The tags are part of every commitment the node checks: a slip in one
// letter or version makes every root under it wrong, so each text is pinned.
TEST(TaggedHash, EveryDomainTagHasItsExactTextAndADistinctHash) {
  struct Case {
    std::string_view tag;
    std::string_view text;
  };
  const Case cases[] = {
      {domain_tag::txid, "MRVD/txid/v1"},
      {domain_tag::wtxid, "MRVD/wtxid/v1"},
      {domain_tag::merkle_leaf, "MRVD/merkle/leaf"},
      {domain_tag::merkle_node, "MRVD/merkle/node"},
      {domain_tag::stake_change, "MRVD/stake-change/v2"},
      {domain_tag::block_ext, "MRVD/block-ext/v1"},
      {domain_tag::ffg_attestations, "MRVD/ffg-attestations/v1"},
      {domain_tag::ffg_evidence, "MRVD/ffg-evidence/v1"},
      {domain_tag::votes, "MRVD/votes/v1"},
      {domain_tag::filter_key, "MRVD/filter-key/v1"},
      {domain_tag::filter, "MRVD/filter/v1"},
      {domain_tag::filter_header, "MRVD/filter-header/v1"},
      {domain_tag::stake_root, "MRVD/stake-root/v3"},
      {domain_tag::stake_rest, "MRVD/stake-rest/v2"},
      {domain_tag::stake_rest_chunk, "MRVD/stake-rest-chunk/v1"},
      {domain_tag::sn_registry, "MRVD/sn-registry/v2"},
      {domain_tag::sn_node, "MRVD/sn-node/v1"},
      {domain_tag::sn_nodes, "MRVD/sn-nodes/v1"},
      {domain_tag::sn_nodes_chunk, "MRVD/sn-nodes-chunk/v1"},
      {domain_tag::sn_pending, "MRVD/sn-pending/v2"},
      {domain_tag::sn_pending_chunk, "MRVD/sn-pending-chunk/v1"},
      {domain_tag::sn_tombs, "MRVD/sn-tombs/v2"},
      {domain_tag::sn_tombs_chunk, "MRVD/sn-tombs-chunk/v1"},
      {domain_tag::ffg_state, "MRVD/ffg-state/v1"},
      {domain_tag::ffg_validators, "MRVD/ffg-validators/v2"},
      {domain_tag::ffg_validators_chunk, "MRVD/ffg-validators-chunk/v1"},
      {domain_tag::ffg_stakes, "MRVD/ffg-stakes/v2"},
      {domain_tag::ffg_stakes_chunk, "MRVD/ffg-stakes-chunk/v1"},
      {domain_tag::ffg_unbonding, "MRVD/ffg-unbonding/v2"},
      {domain_tag::ffg_unbonding_chunk, "MRVD/ffg-unbonding-chunk/v1"},
      {domain_tag::ffg_proven, "MRVD/ffg-proven/v2"},
      {domain_tag::ffg_proven_chunk, "MRVD/ffg-proven-chunk/v1"},
      {domain_tag::ffg_banned, "MRVD/ffg-banned/v2"},
      {domain_tag::ffg_banned_chunk, "MRVD/ffg-banned-chunk/v1"},
  };
  std::vector<Hash256> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(c.tag, c.text);
    const Hash256 h = tagged_hash(c.tag, {});
    for (const Hash256& other : seen) EXPECT_NE(h, other) << c.tag;
    seen.push_back(h);
  }
  EXPECT_EQ(seen.size(), 34u);
}

TEST(Sha256d, EmptyInputIsSha256OfTheEmptyDigest) {
  const Hash256 empty = sha256({});
  EXPECT_EQ(sha256d({}), sha256(empty.bytes));
  EXPECT_EQ(to_hex(sha256d({}).bytes), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

}  // namespace
}  // namespace mrvd
