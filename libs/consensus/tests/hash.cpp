/*
 * Checks the tagged hash and double SHA-256 that the other consensus hashes rest on. The tagged
 * hash is compared with digests computed elsewhere and also rebuilt from plain SHA-256, which pins
 * the order of its input. A last group of checks makes sure that the domain tags keep their uses
 * apart.
 */
#include "mrvd/consensus/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"

namespace mrvd {
namespace {

// Views the characters as bytes without copying them, so the text must outlive the span.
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
  // The data "abc" comes back under three tags that must give unrelated digests: letter case and
  // the version suffix both count. The hundred bytes 0 to 99 make an input of 64 + 100 = 164
  // bytes, longer than a single SHA-256 block.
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
  // The tag digest is written twice, 2 * 32 = 64 bytes, which is exactly the block size of
  // SHA-256. With no data, nothing follows it.
  std::vector<std::uint8_t> block(t.bytes.begin(), t.bytes.end());
  block.insert(block.end(), t.bytes.begin(), t.bytes.end());
  EXPECT_EQ(tagged_hash(domain_tag::filter, {}), sha256(block));
}

TEST(TaggedHash, EveryDomainTagGivesADistinctHash) {
  // The list is kept by hand: a new domain tag is compared with the others only once it is added
  // here, and the count at the end must then grow with it.
  const std::string_view tags[] = {
      domain_tag::txid,
      domain_tag::wtxid,
      domain_tag::merkle_leaf,
      domain_tag::merkle_node,
      domain_tag::stake_change,
      domain_tag::block_ext,
      domain_tag::ffg_attestations,
      domain_tag::ffg_evidence,
      domain_tag::votes,
      domain_tag::filter_key,
      domain_tag::filter,
      domain_tag::filter_header,
      domain_tag::stake_root,
      domain_tag::stake_rest,
      domain_tag::stake_rest_chunk,
      domain_tag::sn_registry,
      domain_tag::sn_node,
      domain_tag::sn_nodes,
      domain_tag::sn_nodes_chunk,
      domain_tag::sn_pending,
      domain_tag::sn_pending_chunk,
      domain_tag::sn_tombs,
      domain_tag::sn_tombs_chunk,
      domain_tag::ffg_state,
      domain_tag::ffg_validators,
      domain_tag::ffg_validators_chunk,
      domain_tag::ffg_stakes,
      domain_tag::ffg_stakes_chunk,
      domain_tag::ffg_unbonding,
      domain_tag::ffg_unbonding_chunk,
      domain_tag::ffg_proven,
      domain_tag::ffg_proven_chunk,
      domain_tag::ffg_banned,
      domain_tag::ffg_banned_chunk,
  };
  std::vector<Hash256> seen;
  for (const auto tag : tags) {
    const Hash256 h = tagged_hash(tag, {});
    // Compares with the earlier hashes before adding its own, so no hash meets itself and each
    // pair is checked once, 34 * 33 / 2 = 561 in all.
    for (const Hash256& other : seen) EXPECT_NE(h, other) << tag;
    seen.push_back(h);
  }
  EXPECT_EQ(seen.size(), 34u);
}

TEST(Sha256d, EmptyInputIsSha256OfTheEmptyDigest) {
  const Hash256 empty = sha256({});
  // The second round hashes the 32 raw digest bytes, not their hex text.
  EXPECT_EQ(sha256d({}), sha256(empty.bytes));
  EXPECT_EQ(to_hex(sha256d({}).bytes), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

}  // namespace
}  // namespace mrvd
