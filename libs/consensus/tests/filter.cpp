/*
 * Checks the compact block filter from its items up to the chained filter header. filter_items
 * gathers a set of byte strings from a block, filter_item_hash maps each one to a number below a
 * range that grows with the item count, and build_gcs_filter codes the sorted numbers as
 * Golomb-Rice differences. filter_hash commits to the result, and block_filter_header joins that
 * hash with the previous header. The block's prev_hash keys the item hashes, so the same items
 * give other bytes in another block.
 */
#include "mrvd/consensus/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/block.hpp"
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

// Two payloads and one outpoint, the latter being a 32-byte txid followed by its index in
// little-endian order. The block in the filter header test is built to yield this same set.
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
  // The first filter can be traced by hand. 0x1b758 has quotient 0 and fills 20 bits, the
  // difference 0x78952 does the same, and the last difference 0x1428fc has quotient 2 and
  // remainder 0x428fc, which takes 3 + 19 bits. That makes 62 bits, padded with two zeros to eight
  // bytes: 1b758, 78952, d0a3f0.
  const Case cases[] = {
      {filled(0),
       {0x1b758, 0x940aa, 0x1d69a6},
       "1b75878952d0a3f0",
       "bbe0decd7bbf533fa6b950ef7ff7b22ec262646f42441b6a801295a01aa14aa3"},
      {filled(1),
       {0xe44f5, 0xf9db6, 0x232c9a},
       "b227a8ac60e71dc8",
       "ebd6a44d2e54776f16ce8d0fc5539d919ebc121a01f27a5f40343b9931276a0a"},
  };
  const FilterItemSet items = three_items();
  for (const auto& c : cases) {
    std::vector<std::uint64_t> values;
    for (const ByteBuffer& item : items) {
      // The range is the item count times the multiplier, here 3 * 784931 = 2354793; a different
      // count would move every value.
      values.push_back(filter_item_hash(c.prev_hash, item, 3 * kGolombRangeMultiplier));
    }
    // Hashing does not keep the order of the items, and differences between neighbours can only be
    // coded from ascending values.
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
  EXPECT_EQ(to_hex(filter_hash(filter).bytes),
            "a7e60c84d57aa366456a927ba1fce859ebcd4f2429774d0a2d857d06f8f9535c");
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
    // Which branch runs depends on the seed. The quotient cannot exceed 1, because 784931 is below
    // 2 * 2^19 = 1048576.
    if (value < (1u << 19)) {
      EXPECT_EQ(filter.bytes[0] & 0x80, 0);  // quotient 0
      EXPECT_EQ(filter.bytes[2] & 0x0f, 0);  // 20 bits, four padding bits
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
  // The count depends on the number of items alone, while the coded bytes also depend on the key.
  EXPECT_EQ(a.n, b.n);
  EXPECT_NE(a.bytes, b.bytes);
}

TEST(FilterItemHash, IsTheHighHalfOfTheKeyedHashTimesTheRange) {
  const Hash256 prev = filled(0x5a);
  const Hash256 key = tagged_hash(domain_tag::filter_key, prev.bytes);
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  // The first 16 bytes of the tagged hash make the two SipHash keys, eight little-endian bytes
  // each; the other 16 are not used.
  for (std::size_t i = 0; i < 8; ++i) {
    k0 |= static_cast<std::uint64_t>(key.bytes[i]) << (8 * i);
    k1 |= static_cast<std::uint64_t>(key.bytes[8 + i]) << (8 * i);
  }
  // The product of two 64-bit numbers needs 128 bits. __extension__ keeps the compiler from
  // warning about the non-standard type in pedantic mode.
  __extension__ using Wide = unsigned __int128;
  for (const std::uint64_t range :
       {std::uint64_t{784931}, std::uint64_t{0xffffffff} * 784931, ~std::uint64_t{0}}) {
    for (std::uint8_t seed = 0; seed < 8; ++seed) {
      const ByteBuffer item(32, seed);
      const Wide product = static_cast<Wide>(siphash_2_4(k0, k1, item)) * range;
      // Taking the upper 64 bits scales the hash to the range without a division: a hash of 2^63
      // with range 784931 gives 392465, half the range rounded down.
      EXPECT_EQ(filter_item_hash(prev, item, range), static_cast<std::uint64_t>(product >> 64));
    }
  }
}

TEST(FilterItemHash, StaysBelowTheRange) {
  for (std::uint64_t range : {std::uint64_t{1}, kGolombRangeMultiplier, std::uint64_t{0xffffffff} * 784931}) {
    for (std::uint8_t seed = 0; seed < 32; ++seed) {
      // Items of 36 bytes, the length of an outpoint item. The hash is below 2^64, so the upper
      // half of the product is below the range; with range 1 it can only be 0.
      const ByteBuffer item(36, seed);
      EXPECT_LT(filter_item_hash(filled(seed), item, range), range);
    }
  }
  // No number is below zero, so an empty range is the exception to the rule above and gives 0.
  EXPECT_EQ(filter_item_hash(filled(0), ByteBuffer(32, 0), 0), 0u);
}

TxOutput output_of(OutputKind kind, std::uint8_t payload_byte) {
  TxOutput output;
  output.payload.fill(payload_byte);
  output.kind = std::move(kind);
  return output;
}

ByteBuffer outpoint_item(std::uint8_t txid_byte, std::uint32_t index) {
  ByteBuffer item(32, txid_byte);
  write_u32(item, index);
  return item;
}

TEST(FilterItems, TakesPayloadsAndOutpointsOnce) {
  OutputKind::Data data;
  data.data.assign(std::vector<std::uint8_t>{1, 2, 3});
  OutputKind::Extension extension;
  // An extension output adds its payload whatever its tag means here; data outputs are the only
  // kind in this test that is left out.
  extension.tag = 200;

  Block block;
  Transaction first;
  first.version = 2;
  first.outputs = {output_of(OutputKind{}, 0x01),
                   output_of(OutputKind{OutputKind::StakeRegistration{}}, 0x02),
                   output_of(OutputKind{OutputKind::StakeMarker{}}, 0x03),
                   output_of(OutputKind{data}, 0x04),
                   output_of(OutputKind{extension}, 0x05),
                   output_of(OutputKind{}, 0x01)};
  Transaction second;
  second.version = 2;
  TxInput input;
  input.prev_out.txid.bytes.fill(0x09);
  input.prev_out.index = 0x01020304;
  second.inputs = {input, input};
  // Paid again in another transaction, and once as a data output: still one item.
  second.outputs = {output_of(OutputKind{}, 0x02), output_of(OutputKind{data}, 0x06)};
  block.transactions = {first, second};

  // Eight outputs and two inputs shrink to five items: 0x01 and 0x02 are paid twice, the outpoint
  // is spent twice, and the payloads 0x04 and 0x06 belong to data outputs.
  const FilterItemSet expected{ByteBuffer(32, 0x01), ByteBuffer(32, 0x02), ByteBuffer(32, 0x03),
                               ByteBuffer(32, 0x05), outpoint_item(0x09, 0x01020304)};
  const FilterItemSet items = filter_items(block);
  EXPECT_EQ(items, expected);
  ASSERT_TRUE(items.contains(outpoint_item(0x09, 0x01020304)));
  EXPECT_EQ(outpoint_item(0x09, 0x01020304)[32], 0x04);  // index little-endian after the txid
  EXPECT_EQ(build_gcs_filter(block.header.prev_hash, items).n, 5u);
}

TEST(BlockFilterHeader, ChainsTheFilterHashWithThePreviousHeader) {
  Block block;
  // Must match the second reference case above, since prev_hash keys the filter whose hash is used
  // below.
  block.header.prev_hash = filled(1);
  Transaction tx;
  tx.outputs = {output_of(OutputKind{}, 0x11), output_of(OutputKind{}, 0x22)};
  TxInput input;
  input.prev_out.txid.bytes.fill(0x33);
  input.prev_out.index = 7;
  tx.inputs = {input};
  block.transactions = {tx};
  // Same items as three_items(): the filter hash is the reference value above.
  ASSERT_EQ(filter_items(block), three_items());

  const Hash256 prev_header = filled(0xee);
  const Hash256 filter =
      hash_from_hex("ebd6a44d2e54776f16ce8d0fc5539d919ebc121a01f27a5f40343b9931276a0a").value();
  ByteBuffer joined;
  write_hash32(joined, filter);
  write_hash32(joined, prev_header);
  // The filter hash goes first and the previous header second; the other order would give a
  // different chain.
  EXPECT_EQ(block_filter_header(block, prev_header), tagged_hash(domain_tag::filter_header, joined));

  // The key comes from prev_hash, not from any other header field.
  Block changed = block;
  changed.header.nonce = 99;
  // The header's own filter_header field is not an input, so it can be computed from the block and
  // then stored in it.
  changed.header.filter_header = filled(5);
  EXPECT_EQ(block_filter_header(changed, prev_header), block_filter_header(block, prev_header));
  changed.header.prev_hash = filled(2);
  EXPECT_NE(block_filter_header(changed, prev_header), block_filter_header(block, prev_header));
}

TEST(BlockFilterHeader, BlockWithoutItems) {
  Block block;
  Transaction tx;
  tx.version = 2;
  block.transactions = {tx};
  // A transaction without inputs and outputs adds nothing. With no item to hash, the key has no
  // effect on the filter either.
  EXPECT_TRUE(filter_items(block).empty());
  // From a separate reference implementation: the filter hash of eight zero
  // bytes chained with a zero previous header.
  EXPECT_EQ(to_hex(block_filter_header(block, Hash256{}).bytes),
            "b00e36fde1241834a79a95e827a73d8f492e6954b7901a562f04917327de8633");
}

}  // namespace
}  // namespace mrvd
