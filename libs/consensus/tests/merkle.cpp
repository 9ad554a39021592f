#include "mrvd/consensus/merkle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/hash.hpp"

namespace mrvd {
namespace {

Hash256 filled(std::uint8_t byte) {
  Hash256 hash;
  hash.bytes.fill(byte);
  return hash;
}

Hash256 leaf(const Hash256& x) { return tagged_hash(domain_tag::merkle_leaf, x.bytes); }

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
  EXPECT_NE(merkle_root(std::span(x).first(1)), x[0]);
}

TEST(MerkleRoot, MatchesAnIndependentComputation) {
  // Leaves 00..00, 01..01, 02..02, ...; roots from a separate reference
  // implementation over a stock SHA-256.
  const std::vector<Hash256> abc{filled(0), filled(1), filled(2)};
  const std::vector<Hash256> abcc{filled(0), filled(1), filled(2), filled(2)};
  const std::vector<Hash256> five{filled(0), filled(1), filled(2), filled(3), filled(4)};
  EXPECT_EQ(to_hex(merkle_root(abc).bytes), "fdc4bcd13f1279c88a93e81f38bb09c2105a8ce65d28215229551ed6ce768141");
  EXPECT_EQ(to_hex(merkle_root(abcc).bytes), "66b10f95d26f3880a42838995e02e79a25314f7cc83c967fe6d70dd9b38bb006");
  EXPECT_EQ(to_hex(merkle_root(five).bytes), "2a37b187834e02f4d7180d0b2465ffcbc8bbb3fffd2b42b7809c71e1c03e01b9");
}

}  // namespace
}  // namespace mrvd
