/*
 * Checks how chunked sections are hashed and how state entries and summaries are laid out in bytes
 * before hashing. A ChunkHasher takes encoded entries one at a time and closes a chunk whenever it
 * is full. Finishing it gives a SectionResult, which section_root turns into one hash under the
 * tags of that section. Section roots then go into the registry root, and further roots go into
 * the stake summary. Most layout tests build the expected bytes by hand with distinct field
 * values, so that a swapped, missing or resized field changes the result.
 */
#include "mrvd/consensus/chunks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/hash.hpp"

namespace mrvd {
namespace {

// The entry count of an empty section as it enters the root hash: four zero bytes.
const std::uint8_t kZeroCount[4] = {0, 0, 0, 0};

ByteBuffer u32_entry(std::uint32_t i) {
  ByteBuffer entry;
  write_u32(entry, i);
  return entry;
}

// Pushes the entries 0 to count - 1 and checks on the way that a chunk is reported closed only by
// the push that fills it. The caller must give finish the same tags that it later gives
// section_root, or the chunk hashes and the root belong to different sections.
SectionResult hash_entries(SectionTags tags, std::uint32_t count) {
  ChunkHasher hasher(tags);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto closed = chunk_hasher_push(hasher, u32_entry(i));
    // With 1024 entries to a chunk, entry 1023 closes the first one because (1023 + 1) % 1024 is
    // 0, while entry 1024 opens the next and returns nothing.
    EXPECT_EQ(closed.has_value(), (i + 1) % kChunkEntries == 0) << "entry " << i;
  }
  // Finish takes over the hasher and closes a partly filled chunk, so a remainder such as the 3
  // entries of the smallest case still gets its hash.
  return chunk_hasher_finish(std::move(hasher));
}

TEST(ChunkHasher, CutsChunksOf1024Entries) {
  struct Case {
    std::uint32_t entries;
    std::size_t chunks;
    // Section roots under the FFG proven tags of the entries 0, 1, 2, ...
    // each as 4 little-endian bytes, from a separate reference implementation.
    const char* root;
  };
  // The counts lie around the chunk boundary: 1024 entries fill one chunk exactly and must not add
  // an empty second one, and 1025 spill a single entry into a second chunk.
  const Case cases[] = {
      {3, 1, "1a12be8997d3d8f9708e7cd8fc8af888a77c4a093f3bac0ff0c83a3af4febd78"},
      {1024, 1, "af8652aa76c8212f4dc174138ccc2124f868a3d7ce7102c54fba615325e0dfb1"},
      {1025, 2, "7c0583b15d5b4e7aa2c09878fc67ed2dcd1b5efb5aa3ab853613e885f5e034c8"},
  };
  for (const auto& c : cases) {
    const SectionResult result = hash_entries(section_tags::ffg_proven, c.entries);
    EXPECT_EQ(result.entry_count, c.entries);
    ASSERT_EQ(result.chunk_hashes.size(), c.chunks);
    EXPECT_EQ(to_hex(section_root(result, section_tags::ffg_proven).bytes), c.root) << c.entries;
  }
}

TEST(ChunkHasher, PartialLastChunkHoldsOnlyItsEntries) {
  const SectionResult result = hash_entries(section_tags::sn_tombs, 1025);
  ASSERT_EQ(result.chunk_hashes.size(), 2u);
  // The chunk hash covers just the four bytes 00 04 00 00 of entry 1024. No padding up to 1024
  // entries and no per-chunk count goes into it.
  EXPECT_EQ(result.chunk_hashes[1], tagged_hash(domain_tag::sn_tombs_chunk, u32_entry(1024)));
  // The count comes first: 1,025 is 01 04 00 00.
  ByteBuffer root_input{0x01, 0x04, 0x00, 0x00};
  write_hash32(root_input, result.chunk_hashes[0]);
  write_hash32(root_input, result.chunk_hashes[1]);
  // The root hashes the count and then the chunk hashes in order, under the section tag rather
  // than the chunk tag.
  EXPECT_EQ(section_root(result, section_tags::sn_tombs), tagged_hash(domain_tag::sn_tombs, root_input));
}

TEST(ChunkHasher, EmptySectionRootIsTheTagOverAZeroCount) {
  const SectionTags all[] = {
      section_tags::sn_nodes,      section_tags::sn_pending,     section_tags::sn_tombs,
      section_tags::stake_rest,    section_tags::ffg_validators, section_tags::ffg_stakes,
      section_tags::ffg_unbonding, section_tags::ffg_proven,     section_tags::ffg_banned};
  for (const SectionTags& tags : all) {
    const SectionResult result = chunk_hasher_finish(ChunkHasher(tags));
    EXPECT_TRUE(result.chunk_hashes.empty());
    // An empty section has no chunk hash, yet its root is not a zero hash: it is the section tag
    // over the count alone, so it still depends on which section it is.
    EXPECT_EQ(section_root(result, tags), tagged_hash(tags.section, kZeroCount)) << tags.section;
  }
  // The loop takes the tag from the same place on both sides and would pass with any text, so the
  // names are pinned here. The section tag is at v2 while its chunk tag is at v1; changing either
  // string changes the roots.
  EXPECT_EQ(section_tags::ffg_unbonding.section, "MRVD/ffg-unbonding/v2");
  EXPECT_EQ(section_tags::ffg_unbonding.chunk, "MRVD/ffg-unbonding-chunk/v1");
}

TEST(ChunkHasher, EntryCountStopsAtItsMaximum) {
  ChunkHasher hasher(section_tags::ffg_banned);
  // Starts two below the wrap to zero, so the limit is reached without pushing four billion
  // entries. The first push brings the count to 0xffffffff and the second must leave it there.
  hasher.entry_count = 0xfffffffe;
  (void)chunk_hasher_push(hasher, u32_entry(0));
  (void)chunk_hasher_push(hasher, u32_entry(1));
  const SectionResult result = chunk_hasher_finish(std::move(hasher));
  EXPECT_EQ(result.entry_count, 0xffffffffu);
  // Neither push fills a chunk, so the single hash comes from finish.
  EXPECT_EQ(result.chunk_hashes.size(), 1u);
}

TEST(StateSummaries, EmptyStateMatchesAnIndependentComputation) {
  // A separate reference implementation over a stock SHA-256.
  const EmptyStateSummary empty = empty_state_summary();
  EXPECT_EQ(to_hex(empty.registry_root.bytes),
            "273cd9889d5613a062b18dbb16d625506736b6c732d767e992091f420c596bb9");
  EXPECT_EQ(to_hex(empty.ffg_state_root.bytes),
            "cf5f5f2482d982d3f1abc67fed5308bcdad79e5be3ae9c63088bb250feaf761d");
  EXPECT_EQ(empty.registered_nodes, 0u);
  // This root is also the state root inside the genesis encodings of genesis.cpp, so a change to
  // the empty state changes the genesis blocks too.
  EXPECT_EQ(to_hex(empty_state_root().bytes),
            "0aab441dcb4280afd4a4fc84dcd052eca9947c441c51124e4cafb547fc64640b");
}

TEST(StateSummaries, RegistrySummaryLayout) {
  const SectionResult nodes = hash_entries(section_tags::sn_nodes, 2);
  const SectionResult pending = hash_entries(section_tags::sn_pending, 1);
  // A default result stands for a section without entries and needs no hasher.
  const SectionResult tombs;
  ByteBuffer expected;
  write_hash32(expected, section_root(nodes, section_tags::sn_nodes));
  write_hash32(expected, section_root(pending, section_tags::sn_pending));
  write_hash32(expected, section_root(tombs, section_tags::sn_tombs));
  write_u64(expected, 0x0102030405060708);
  write_u32(expected, 0x0a0b0c0d);
  // Three roots of 32 bytes, a 64-bit and a 32-bit value: 96 + 8 + 4 = 108.
  ASSERT_EQ(expected.size(), 108u);
  const SnRegistryRoot root = sn_registry_root(nodes, pending, tombs, 0x0102030405060708, 0x0a0b0c0d);
  EXPECT_EQ(root.root, tagged_hash(domain_tag::sn_registry, expected));
  // The node count comes from the nodes section alone; the one pending entry is not added to it.
  EXPECT_EQ(root.registered_nodes, 2u);
}

TEST(StateSummaries, FfgHeaderFieldsLayout) {
  FfgHeaderFields fields;
  ByteBuffer none;
  encode_ffg_header_fields(none, fields);
  // An absent optional writes just its zero presence byte, so the encoding is 188 bytes long, and
  // 188 + 8 = 196 once the value is there. The fields after it therefore move by eight bytes.
  EXPECT_EQ(none, ByteBuffer(188, 0));

  fields.byte_a = 0x11;
  fields.byte_b = 0x22;
  fields.optional_u64 = 0x33;
  // Each group takes 8 + 32 + 4 = 44 bytes. With the optional present they start at offsets 11, 55
  // and 100, the last one pushed on by the single byte at 99.
  fields.first = {0x44, {}, 0x55};
  fields.second.bytes32.fill(0x66);
  fields.byte_between = 0x77;
  fields.third.u32 = 0x88;
  fields.u64s = {1, 2, 3, 4, 5};
  fields.u32s = {6, 7, 8};
  ByteBuffer bytes;
  encode_ffg_header_fields(bytes, fields);
  ASSERT_EQ(bytes.size(), 196u);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 1);  // presence byte
  EXPECT_EQ(bytes[3], 0x33);
  EXPECT_EQ(bytes[11], 0x44);           // first group's 64-bit value
  EXPECT_EQ(bytes[11 + 8 + 32], 0x55);  // first group's 32-bit value
  EXPECT_EQ(bytes[55 + 8], 0x66);       // second group's 32 bytes
  EXPECT_EQ(bytes[99], 0x77);           // the byte between the second and third group
  EXPECT_EQ(bytes[100 + 40], 0x88);     // third group's 32-bit value
  EXPECT_EQ(bytes[144], 1);             // first of the five 64-bit values
  EXPECT_EQ(bytes[184], 6);             // first of the three 32-bit values
  EXPECT_EQ(bytes[192], 8);
}

TEST(StateSummaries, StakeSummaryLayout) {
  StakeSummary summary;
  summary.bytes32.fill(0xa1);
  summary.u64_a = 0xa2;
  summary.u32_a = 0xa3;
  summary.u8 = 0xa4;
  summary.stake_rest_root.bytes.fill(0xa5);
  summary.u32_b = 0xa6;
  summary.u64_b = 0xa7;
  summary.registry_root.bytes.fill(0xa8);
  summary.registered_nodes = 0xa9;
  summary.ffg_state_root.bytes.fill(0xaa);
  ByteBuffer expected;
  expected.insert(expected.end(), 32, 0xa1);
  write_u64(expected, 0xa2);
  write_u32(expected, 0xa3);
  write_u8(expected, 0xa4);
  expected.insert(expected.end(), 32, 0xa5);
  write_u32(expected, 0xa6);
  write_u64(expected, 0xa7);
  expected.insert(expected.end(), 32, 0xa8);
  write_u32(expected, 0xa9);
  expected.insert(expected.end(), 32, 0xaa);
  // Offset 44 is 32 + 8 + 4, just past u32_a. Offset 121 is 45 + 32 + 4 + 8 + 32, just past the
  // registry root.
  ASSERT_EQ(expected.size(), 157u);
  EXPECT_EQ(expected[44], 0xa4);
  EXPECT_EQ(expected[121], 0xa9);
  EXPECT_EQ(stake_root(summary), tagged_hash(domain_tag::stake_root, expected));
}

TEST(StateEntries, EncodingsFollowTheirFieldOrder) {
  SnPendingEntry pending;
  pending.key.fill(1);
  pending.key_part = 2;
  pending.value = 3;
  pending.state = 2;
  pending.state_data.fill(9);  // not written outside state 1
  ByteBuffer bytes;
  encode_sn_pending_entry(bytes, pending);
  // The size is the same in every state: key, key part, value, optional extra bytes, state and
  // state data. Unlike the FFG header fields, an absent optional keeps its full 33 bytes here, so
  // later offsets stay fixed.
  ASSERT_EQ(bytes.size(), 32u + 4 + 4 + 33 + 1 + 33);
  EXPECT_EQ(bytes[36], 3);
  EXPECT_EQ(bytes[40], 0);  // absent optional: zeros, no presence byte
  EXPECT_EQ(bytes[73], 2);
  EXPECT_EQ(bytes.back(), 0);

  pending.state = 1;
  pending.value_extra.emplace();
  pending.value_extra->fill(7);
  // Emptied so that the offsets below count from the start of the second encoding.
  bytes.clear();
  encode_sn_pending_entry(bytes, pending);
  EXPECT_EQ(bytes[40], 7);
  EXPECT_EQ(bytes.back(), 9);

  // Encodes a default entry of each remaining kind on the spot and compares its length, so a field
  // added, dropped or resized shows up even without checking its content.
  const struct {
    std::size_t size;
    std::size_t expected;
  } sizes[] = {
      {[] {
         ByteBuffer b;
         encode_sn_tomb_entry(b, {});
         return b.size();
       }(),
       37},
      {[] {
         ByteBuffer b;
         encode_ffg_validator_entry(b, {});
         return b.size();
       }(),
       59},
      {[] {
         ByteBuffer b;
         encode_ffg_stake_entry(b, {});
         return b.size();
       }(),
       32 + 4 + 48 + 8 + 1 + 4 + 4 + 32 + 24},
      {[] {
         ByteBuffer b;
         encode_ffg_unbonding_entry(b, {});
         return b.size();
       }(),
       32 + 4 + 48 + 32 + 16},
      {[] {
         ByteBuffer b;
         encode_ffg_proven_entry(b, {});
         return b.size();
       }(),
       52},
      {[] {
         ByteBuffer b;
         encode_ffg_banned_entry(b, {});
         return b.size();
       }(),
       48},
  };
  for (const auto& s : sizes) {
    EXPECT_EQ(s.size, s.expected);
  }
}

TEST(SnNodeHash, HashesKeyAndRecordInOrder) {
  SnNodeKey key;
  key.key.fill(0x10);
  key.part = 0x20;
  SnNodeRecord record;
  record.u32_a = 1;
  record.bytes32.fill(2);
  record.u16 = 0x0304;
  record.u32_b = 5;
  record.bytes = {6, 6};
  record.second_optional = SnNodeRecord::SecondOptional{0x0708, 9};
  record.byte_a = 10;
  record.byte_b = 11;
  record.byte_c = 12;
  record.u64 = 13;
  record.optional_u64 = 14;
  record.byte_d = 15;
  record.u32_c = 16;
  record.u32_d = 17;
  record.byte_e = 18;
  record.byte_f = 19;

  // The hash input opens with a zero byte ahead of the key. Multi-byte integers follow in
  // little-endian order, so 0x0304 becomes 04 03, and each optional has a presence byte, followed
  // by its value only when present.
  ByteBuffer expected{0};
  expected.insert(expected.end(), 32, 0x10);
  expected.push_back(0x20);
  write_u32(expected, 1);
  expected.insert(expected.end(), 32, 2);
  expected.insert(expected.end(), {0x04, 0x03});
  write_u32(expected, 5);
  write_var_bytes(expected, record.bytes);
  expected.push_back(0);  // first optional absent
  expected.insert(expected.end(), {1, 0x08, 0x07});
  write_u64(expected, 9);
  expected.insert(expected.end(), {10, 11, 12});
  write_u64(expected, 13);
  expected.push_back(1);
  write_u64(expected, 14);
  expected.push_back(15);
  write_u32(expected, 16);
  write_u32(expected, 17);
  expected.insert(expected.end(), {18, 19});
  EXPECT_EQ(sn_node_hash(key, record), tagged_hash(domain_tag::sn_node, expected));

  // Setting the optional must change the hash even though the rest of the record is equal. This
  // shows that it is covered, but does not pin its layout.
  record.first_optional = SnNodeRecord::FirstOptional{{}, 1, {}};
  EXPECT_NE(sn_node_hash(key, record), tagged_hash(domain_tag::sn_node, expected));
}

}  // namespace
}  // namespace mrvd
