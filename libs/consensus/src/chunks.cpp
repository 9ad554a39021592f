/*
 * Turns lists of state entries into hashes and combines those into the state root. Encoded entries
 * are pushed into a ChunkHasher, which hashes them in groups of kChunkEntries; finishing it yields
 * a SectionResult, and section_root reduces that to one hash. The section roots then feed the
 * registry root and the ffg state root, which stake_root joins with the remaining summary fields.
 * Field order, widths and tags all enter the hashes, so changing any of them changes the resulting
 * roots. The hasher must be finished before a section root can be taken.
 */
#include "mrvd/consensus/chunks.hpp"

#include <limits>
#include <utility>

#include "mrvd/consensus/hash.hpp"

namespace mrvd {

namespace section_tags {
// Each pair holds the tag for the section root and the tag for its chunks. Distinct tags keep
// equal bytes in two sections, or at two levels of one section, from giving the same hash.
const SectionTags sn_nodes{domain_tag::sn_nodes, domain_tag::sn_nodes_chunk};
const SectionTags sn_pending{domain_tag::sn_pending, domain_tag::sn_pending_chunk};
const SectionTags sn_tombs{domain_tag::sn_tombs, domain_tag::sn_tombs_chunk};
const SectionTags stake_rest{domain_tag::stake_rest, domain_tag::stake_rest_chunk};
const SectionTags ffg_validators{domain_tag::ffg_validators, domain_tag::ffg_validators_chunk};
const SectionTags ffg_stakes{domain_tag::ffg_stakes, domain_tag::ffg_stakes_chunk};
const SectionTags ffg_unbonding{domain_tag::ffg_unbonding, domain_tag::ffg_unbonding_chunk};
const SectionTags ffg_proven{domain_tag::ffg_proven, domain_tag::ffg_proven_chunk};
const SectionTags ffg_banned{domain_tag::ffg_banned, domain_tag::ffg_banned_chunk};
}  // namespace section_tags

namespace {

// Enters the registry root of the empty state, so changing it also changes empty_state_root and
// the genesis block built on it.
constexpr std::uint64_t kEmptyRegistryU64 = 10'000'000'000;

// Hashes the open bytes, records the result and empties the buffer for the next chunk. entry_count
// is left alone because it runs over the entire section. Callers make sure that at least one entry
// is open.
Hash256 close_chunk(ChunkHasher& hasher) {
  const Hash256 hash = tagged_hash(hasher.tags.chunk, hasher.open_chunk);
  hasher.chunk_hashes.push_back(hash);
  hasher.open_chunk.clear();
  hasher.open_entries = 0;
  return hash;
}

// Stands for a section without entries: no chunk hashes and a zero count, the same as finishing a
// hasher that nothing was pushed into.
SectionResult empty_section() {
  return SectionResult{};
}

// The codec has no 16-bit field; this one record needs it, little-endian.
void write_u16(ByteBuffer& out, std::uint16_t value) {
  // Low byte first: 0x1234 goes out as 0x34, then 0x12.
  write_u8(out, static_cast<std::uint8_t>(value & 0xff));
  write_u8(out, static_cast<std::uint8_t>(value >> 8));
}

// Takes one byte when absent and nine when present, so a missing value and a present zero give
// different bytes.
void write_optional_u64(ByteBuffer& out, const std::optional<std::uint64_t>& value) {
  write_u8(out, value ? 1 : 0);
  if (value) {
    write_u64(out, *value);
  }
}

}  // namespace

// Returns the hash of the chunk that this entry completes, or nullopt while the chunk is still
// open. Entries are joined without separators or lengths, so their own encoding has to make the
// boundaries clear.
std::optional<Hash256> chunk_hasher_push(ChunkHasher& hasher, std::span<const std::uint8_t> entry) {
  write_bytes(hasher.open_chunk, entry);
  // Stops at the largest 32-bit value instead of wrapping to zero. Chunks keep closing on time,
  // since open_entries counts separately.
  if (hasher.entry_count != std::numeric_limits<std::uint32_t>::max()) {
    ++hasher.entry_count;
  }
  ++hasher.open_entries;
  // Closing as soon as the chunk is full leaves no open entries after an exact multiple, so
  // finishing adds no empty chunk.
  if (hasher.open_entries == kChunkEntries) {
    return close_chunk(hasher);
  }
  return std::nullopt;
}

// Closes a partly filled last chunk, then hands over the hashes and the count: 2 * kChunkEntries +
// 1 entries give three chunk hashes. The counters and the open buffer are reset after the result
// has taken its values.
SectionResult chunk_hasher_finish(ChunkHasher&& hasher) {
  if (hasher.open_entries > 0) {
    close_chunk(hasher);
  }
  SectionResult result{std::move(hasher.chunk_hashes), hasher.entry_count};
  hasher.open_chunk = ByteBuffer{};
  hasher.open_entries = 0;
  hasher.entry_count = 0;
  return result;
}

// Hashes the entry count followed by the chunk hashes in order; three chunks make 4 + 3 * 32 = 100
// bytes. The tags must belong to the same section as those the chunks were hashed with.
Hash256 section_root(const SectionResult& result, SectionTags tags) {
  ByteBuffer bytes;
  bytes.reserve(4 + 32 * result.chunk_hashes.size());
  write_u32(bytes, result.entry_count);
  for (const Hash256& hash : result.chunk_hashes) {
    write_hash32(bytes, hash);
  }
  return tagged_hash(tags.section, bytes);
}

// Hashes one node's key and record as a single byte string. Variable-length fields carry a length
// and optional groups a presence byte, so neighbouring fields can't run into each other.
Hash256 sn_node_hash(const SnNodeKey& key, const SnNodeRecord& record) {
  ByteBuffer bytes;
  write_u8(bytes, 0);
  write_bytes(bytes, key.key);
  write_u8(bytes, key.part);
  write_u32(bytes, record.u32_a);
  write_bytes(bytes, record.bytes32);
  write_u16(bytes, record.u16);
  write_u32(bytes, record.u32_b);
  write_var_bytes(bytes, record.bytes);
  write_u8(bytes, record.first_optional ? 1 : 0);
  if (record.first_optional) {
    write_bytes(bytes, record.first_optional->bytes32);
    write_u32(bytes, record.first_optional->u32);
    write_var_bytes(bytes, record.first_optional->bytes);
  }
  // An absent group costs this one byte; a present one adds 2 + 8 more.
  write_u8(bytes, record.second_optional ? 1 : 0);
  if (record.second_optional) {
    write_u16(bytes, record.second_optional->u16);
    write_u64(bytes, record.second_optional->u64);
  }
  write_u8(bytes, record.byte_a);
  write_u8(bytes, record.byte_b);
  write_u8(bytes, record.byte_c);
  write_u64(bytes, record.u64);
  write_optional_u64(bytes, record.optional_u64);
  write_u8(bytes, record.byte_d);
  write_u32(bytes, record.u32_c);
  write_u32(bytes, record.u32_d);
  write_u8(bytes, record.byte_e);
  write_u8(bytes, record.byte_f);
  return tagged_hash(domain_tag::sn_node, bytes);
}

// Keeps every entry the same width by filling unused 33-byte fields with zeros, so entries need no
// length inside a chunk.
void encode_sn_pending_entry(ByteBuffer& out, const SnPendingEntry& entry) {
  write_bytes(out, entry.key);
  write_u32(out, entry.key_part);
  write_u32(out, entry.value);
  const std::array<std::uint8_t, 33> zero{};
  write_bytes(out, entry.value_extra ? *entry.value_extra : zero);
  write_u8(out, entry.state);
  // state_data counts only in state 1. In other states zeros are written, so leftover data in the
  // struct can't affect the hash.
  write_bytes(out, entry.state == 1 ? entry.state_data : zero);
}

void encode_sn_tomb_entry(ByteBuffer& out, const SnTombEntry& entry) {
  write_bytes(out, entry.key);
  write_u8(out, entry.u8);
  write_u32(out, entry.u32);
}

void encode_ffg_validator_entry(ByteBuffer& out, const FfgValidatorEntry& entry) {
  write_bytes(out, entry.key);
  write_u64(out, entry.u64);
  write_u8(out, entry.byte_a);
  write_u8(out, entry.byte_b);
  write_u8(out, entry.byte_c);
}

void encode_ffg_stake_entry(ByteBuffer& out, const FfgStakeEntry& entry) {
  write_bytes(out, entry.key);
  write_u32(out, entry.key_part);
  write_bytes(out, entry.bytes48);
  write_u64(out, entry.u64);
  write_u8(out, entry.u8);
  write_u32(out, entry.u32_a);
  write_u32(out, entry.u32_b);
  write_bytes(out, entry.bytes32);
  // The values are written without a count, so adding an element changes the width of each entry.
  for (const std::uint64_t value : entry.u64s) {
    write_u64(out, value);
  }
}

void encode_ffg_unbonding_entry(ByteBuffer& out, const FfgUnbondingEntry& entry) {
  write_bytes(out, entry.key);
  write_u32(out, entry.key_part);
  write_bytes(out, entry.bytes48);
  write_bytes(out, entry.bytes32);
  for (const std::uint64_t value : entry.u64s) {
    write_u64(out, value);
  }
}

void encode_ffg_proven_entry(ByteBuffer& out, const FfgProvenEntry& entry) {
  write_bytes(out, entry.key);
  write_u32(out, entry.value);
}

void encode_ffg_banned_entry(ByteBuffer& out, const std::array<std::uint8_t, 48>& key) {
  write_bytes(out, key);
}

// The 108 reserved bytes are three 32-byte roots, an 8-byte and a 4-byte number. The node count is
// returned beside the root because stake_root needs it as a separate field.
SnRegistryRoot sn_registry_root(const SectionResult& nodes, const SectionResult& pending,
                                const SectionResult& tombs, std::uint64_t registry_u64,
                                std::uint32_t registry_u32) {
  ByteBuffer bytes;
  bytes.reserve(108);
  write_hash32(bytes, section_root(nodes, section_tags::sn_nodes));
  write_hash32(bytes, section_root(pending, section_tags::sn_pending));
  write_hash32(bytes, section_root(tombs, section_tags::sn_tombs));
  write_u64(bytes, registry_u64);
  write_u32(bytes, registry_u32);
  return SnRegistryRoot{tagged_hash(domain_tag::sn_registry, bytes), nodes.entry_count};
}

// Appends without a hash or a length of its own. byte_between belongs after the second checkpoint,
// not after the first; moving it would change the ffg state root.
void encode_ffg_header_fields(ByteBuffer& out, const FfgHeaderFields& fields) {
  auto write_checkpoint = [&out](const FfgCheckpointFields& checkpoint) {
    write_u64(out, checkpoint.u64);
    write_bytes(out, checkpoint.bytes32);
    write_u32(out, checkpoint.u32);
  };
  write_u8(out, fields.byte_a);
  write_u8(out, fields.byte_b);
  write_optional_u64(out, fields.optional_u64);
  write_checkpoint(fields.first);
  write_checkpoint(fields.second);
  write_u8(out, fields.byte_between);
  write_checkpoint(fields.third);
  for (const std::uint64_t value : fields.u64s) {
    write_u64(out, value);
  }
  for (const std::uint32_t value : fields.u32s) {
    write_u32(out, value);
  }
}

// Header fields come first, then the five section roots in parameter order. All five share one
// type, so swapped arguments would compile and silently give another root.
Hash256 ffg_state_root(const FfgHeaderFields& fields, const SectionResult& validators,
                       const SectionResult& stakes, const SectionResult& unbonding,
                       const SectionResult& proven, const SectionResult& banned) {
  ByteBuffer bytes;
  bytes.reserve(196 + 5 * 32);
  encode_ffg_header_fields(bytes, fields);
  write_hash32(bytes, section_root(validators, section_tags::ffg_validators));
  write_hash32(bytes, section_root(stakes, section_tags::ffg_stakes));
  write_hash32(bytes, section_root(unbonding, section_tags::ffg_unbonding));
  write_hash32(bytes, section_root(proven, section_tags::ffg_proven));
  write_hash32(bytes, section_root(banned, section_tags::ffg_banned));
  return tagged_hash(domain_tag::ffg_state, bytes);
}

// The fields add up to the reserved 157 bytes: four 32-byte values, two 8-byte and three 4-byte
// numbers, and one single byte.
Hash256 stake_root(const StakeSummary& summary) {
  ByteBuffer bytes;
  bytes.reserve(157);
  write_bytes(bytes, summary.bytes32);
  write_u64(bytes, summary.u64_a);
  write_u32(bytes, summary.u32_a);
  write_u8(bytes, summary.u8);
  write_hash32(bytes, summary.stake_rest_root);
  write_u32(bytes, summary.u32_b);
  write_u64(bytes, summary.u64_b);
  write_hash32(bytes, summary.registry_root);
  write_u32(bytes, summary.registered_nodes);
  write_hash32(bytes, summary.ffg_state_root);
  return tagged_hash(domain_tag::stake_root, bytes);
}

EmptyStateSummary empty_state_summary() {
  const SnRegistryRoot registry =
      sn_registry_root(empty_section(), empty_section(), empty_section(), kEmptyRegistryU64, 0);
  const Hash256 ffg = ffg_state_root(FfgHeaderFields{}, empty_section(), empty_section(), empty_section(),
                                     empty_section(), empty_section());
  return EmptyStateSummary{registry.root, ffg, registry.registered_nodes};
}

// Fields not set here keep the defaults of StakeSummary. The rest root has to be computed, because
// even an empty section has a root: the tagged hash of its zero count.
Hash256 empty_state_root() {
  const EmptyStateSummary empty = empty_state_summary();
  StakeSummary summary;
  summary.stake_rest_root = section_root(empty_section(), section_tags::stake_rest);
  summary.registry_root = empty.registry_root;
  summary.registered_nodes = empty.registered_nodes;
  summary.ffg_state_root = empty.ffg_state_root;
  return stake_root(summary);
}

}  // namespace mrvd
