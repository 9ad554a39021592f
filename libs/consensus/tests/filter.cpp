#include "mrvd/consensus/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/golomb.hpp"
#include "mrvd/consensus/hash.hpp"
#include "mrvd/consensus/siphash.hpp"

namespace mrvd {
namespace {

Hash256 filled(std::uint8_t byte) {
  Hash256 hash;
  hash.bytes.fill(byte);
  return hash;
}

FilterItemSet three_items() {
  ByteBuffer outpoint(32, 0x33);
  write_u32(outpoint, 7);
  return FilterItemSet{ByteBuffer(32, 0x11), ByteBuffer(32, 0x22), outpoint};
}

TEST(BuildGcsFilter, MatchesAnIndependentComputation) {
  // Values, filter bytes and filter hashes from a separate reference
  // implementation (its own SipHash-2-4 over a stock SHA-256).
  struct Case {
    Hash256 prev_hash;
    std::vector<std::uint64_t> values;
    const char* bytes;
    const char* hash;
  };
  const Case cases[] = {
      {filled(0), {0x1b758, 0x940aa, 0x1d69a6}, "1b75878952d0a3f0",
       "bbe0decd7bbf533fa6b950ef7ff7b22ec262646f42441b6a801295a01aa14aa3"},
      {filled(1), {0xe44f5, 0xf9db6, 0x232c9a}, "b227a8ac60e71dc8",
       "ebd6a44d2e54776f16ce8d0fc5539d919ebc121a01f27a5f40343b9931276a0a"},
  };
  const FilterItemSet items = three_items();
  for (const auto& c : cases) {
    std::vector<std::uint64_t> values;
    for (const ByteBuffer& item : items) {
      values.push_back(filter_item_hash(c.prev_hash, item, 3 * kGolombRangeMultiplier));
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, c.values);
    const GcsFilter filter = build_gcs_filter(c.prev_hash, items);
    EXPECT_EQ(filter.n, 3u);
    EXPECT_EQ(to_hex(filter.bytes), c.bytes);
    EXPECT_EQ(to_hex(filter_hash(filter).bytes), c.hash);
  }
}

TEST(BuildGcsFilter, NoItemsGiveNoBytes) {
  const GcsFilter filter = build_gcs_filter(filled(0), {});
  EXPECT_EQ(filter.n, 0u);
  EXPECT_TRUE(filter.bytes.empty());
  // The tagged hash of eight zero bytes.
  const ByteBuffer zeros(8, 0);
  EXPECT_EQ(filter_hash(filter), tagged_hash(domain_tag::filter, zeros));
  EXPECT_EQ(to_hex(filter_hash(filter).bytes), "a7e60c84d57aa366456a927ba1fce859ebcd4f2429774d0a2d857d06f8f9535c");
}

TEST(BuildGcsFilter, SingleSmallValueCodesInThreeBytes) {
  // With one item F = 784931 < 2^20: the value codes in 20 bits (below 2^19)
  // or 21 bits, so always in three bytes.
  for (std::uint8_t seed = 0; seed < 16; ++seed) {
    const FilterItemSet items{ByteBuffer(32, seed)};
    const std::uint64_t value = filter_item_hash(filled(0), *items.begin(), kGolombRangeMultiplier);
    ASSERT_LT(value, kGolombRangeMultiplier);
    const GcsFilter filter = build_gcs_filter(filled(0), items);
    EXPECT_EQ(filter.bytes.size(), 3u);
    EXPECT_EQ(filter.bytes, golomb_rice_encode(std::vector<std::uint64_t>{value}, kGolombRiceBits));
    if (value < (1u << 19)) {
      EXPECT_EQ(filter.bytes[0] & 0x80, 0);   // quotient 0
      EXPECT_EQ(filter.bytes[2] & 0x0f, 0);   // 20 bits, four padding bits
    } else {
      EXPECT_EQ(filter.bytes[0] & 0xc0, 0x80);  // quotient 1
      EXPECT_EQ(filter.bytes[2] & 0x07, 0);     // 21 bits, three padding bits
    }
  }
}

TEST(BuildGcsFilter, PreviousHashChangesValuesButNotTheCount) {
  const FilterItemSet items = three_items();
  const GcsFilter a = build_gcs_filter(filled(0), items);
  const GcsFilter b = build_gcs_filter(filled(1), items);
  EXPECT_EQ(a.n, b.n);
  EXPECT_NE(a.bytes, b.bytes);
}

TEST(FilterItemHash, IsTheHighHalfOfTheKeyedHashTimesTheRange) {
  const Hash256 prev = filled(0x5a);
  const Hash256 key = tagged_hash(domain_tag::filter_key, prev.bytes);
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    k0 |= static_cast<std::uint64_t>(key.bytes[i]) << (8 * i);
    k1 |= static_cast<std::uint64_t>(key.bytes[8 + i]) << (8 * i);
  }
  __extension__ using Wide = unsigned __int128;
  for (const std::uint64_t range : {std::uint64_t{784931}, std::uint64_t{0xffffffff} * 784931, ~std::uint64_t{0}}) {
    for (std::uint8_t seed = 0; seed < 8; ++seed) {
      const ByteBuffer item(32, seed);
      const Wide product = static_cast<Wide>(siphash_2_4(k0, k1, item)) * range;
      EXPECT_EQ(filter_item_hash(prev, item, range), static_cast<std::uint64_t>(product >> 64));
    }
  }
}

TEST(FilterItemHash, StaysBelowTheRange) {
  for (std::uint64_t range : {std::uint64_t{1}, kGolombRangeMultiplier, std::uint64_t{0xffffffff} * 784931}) {
    for (std::uint8_t seed = 0; seed < 32; ++seed) {
      const ByteBuffer item(36, seed);
      EXPECT_LT(filter_item_hash(filled(seed), item, range), range);
    }
  }
  EXPECT_EQ(filter_item_hash(filled(0), ByteBuffer(32, 0), 0), 0u);
}

}  // namespace
}  // namespace mrvd
