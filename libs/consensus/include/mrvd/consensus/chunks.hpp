#pragma once

// Chunked commitments to the chain state: long entry lists are hashed in
// chunks of 1,024 encoded entries, each section root covers the entry count
// and the chunk hashes, and three summary records combine the section roots
// into the header's state root.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mrvd/common/codec.hpp"
#include "mrvd/common/hash256.hpp"

namespace mrvd {

inline constexpr std::size_t kChunkEntries = 1024;

// A section's tag and the tag of its chunks; they always travel together.
struct SectionTags {
  std::string_view section;
  std::string_view chunk;
};

namespace section_tags {
extern const SectionTags sn_nodes;
extern const SectionTags sn_pending;
extern const SectionTags sn_tombs;
extern const SectionTags stake_rest;
extern const SectionTags ffg_validators;
extern const SectionTags ffg_stakes;
extern const SectionTags ffg_unbonding;
extern const SectionTags ffg_proven;
extern const SectionTags ffg_banned;
}  // namespace section_tags

// A finished section: its chunk hashes in order and its entry count (which
// stops at 0xffffffff).
struct SectionResult {
  std::vector<Hash256> chunk_hashes;
  std::uint32_t entry_count = 0;
};

// Hashes one section's entries as they come; holds at most one open chunk.
struct ChunkHasher {
  explicit ChunkHasher(SectionTags section_tags) : tags(section_tags) {}

  SectionTags tags;
  ByteBuffer open_chunk;
  std::size_t open_entries = 0;
  std::vector<Hash256> chunk_hashes;
  std::uint32_t entry_count = 0;
};

// Appends one encoded entry; returns the hash of the chunk it closed, if any.
std::optional<Hash256> chunk_hasher_push(ChunkHasher& hasher, std::span<const std::uint8_t> entry);

// Hashes a partial last chunk (an empty one adds nothing) and returns the result.
[[nodiscard]] SectionResult chunk_hasher_finish(ChunkHasher&& hasher);

// Tagged hash under the section tag of the entry count then every chunk hash.
[[nodiscard]] Hash256 section_root(const SectionResult& result, SectionTags tags);

// ---- Entry records, one per section, encoded in field order ----

// A registered node: its key and the record hashed by sn_node_hash.
struct SnNodeKey {
  std::array<std::uint8_t, 32> key{};
  std::uint8_t part = 0;
};

struct SnNodeRecord {
  struct FirstOptional {
    std::array<std::uint8_t, 32> bytes32{};
    std::uint32_t u32 = 0;
    ByteBuffer bytes;
  };
  struct SecondOptional {
    std::uint16_t u16 = 0;
    std::uint64_t u64 = 0;
  };

  std::uint32_t u32_a = 0;
  std::array<std::uint8_t, 32> bytes32{};
  std::uint16_t u16 = 0;
  std::uint32_t u32_b = 0;
  ByteBuffer bytes;
  std::optional<FirstOptional> first_optional;
  std::optional<SecondOptional> second_optional;
  std::uint8_t byte_a = 0;
  std::uint8_t byte_b = 0;
  std::uint8_t byte_c = 0;
  std::uint64_t u64 = 0;
  std::optional<std::uint64_t> optional_u64;
  std::uint8_t byte_d = 0;
  std::uint32_t u32_c = 0;
  std::uint32_t u32_d = 0;
  std::uint8_t byte_e = 0;
  std::uint8_t byte_f = 0;
};

// Tagged hash under "MRVD/sn-node/v1" of a zero byte, the key, its part and
// the record; the 32 bytes are the registered-node section's entry.
[[nodiscard]] Hash256 sn_node_hash(const SnNodeKey& key, const SnNodeRecord& record);

struct SnPendingEntry {
  std::array<std::uint8_t, 32> key{};
  std::uint32_t key_part = 0;
  std::uint32_t value = 0;
  std::optional<std::array<std::uint8_t, 33>> value_extra;  // 33 zero bytes when absent
  std::uint8_t state = 0;                                   // 0, 1 or 2
  std::array<std::uint8_t, 33> state_data{};                // written only in state 1
};
void encode_sn_pending_entry(ByteBuffer& out, const SnPendingEntry& entry);

struct SnTombEntry {
  std::array<std::uint8_t, 32> key{};
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
};
void encode_sn_tomb_entry(ByteBuffer& out, const SnTombEntry& entry);

struct FfgValidatorEntry {
  std::array<std::uint8_t, 48> key{};
  std::uint64_t u64 = 0;
  std::uint8_t byte_a = 0;
  std::uint8_t byte_b = 0;
  std::uint8_t byte_c = 0;
};
void encode_ffg_validator_entry(ByteBuffer& out, const FfgValidatorEntry& entry);

struct FfgStakeEntry {
  std::array<std::uint8_t, 32> key{};
  std::uint32_t key_part = 0;
  std::array<std::uint8_t, 48> bytes48{};
  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
  std::uint32_t u32_a = 0;
  std::uint32_t u32_b = 0;
  std::array<std::uint8_t, 32> bytes32{};
  std::array<std::uint64_t, 3> u64s{};
};
void encode_ffg_stake_entry(ByteBuffer& out, const FfgStakeEntry& entry);

struct FfgUnbondingEntry {
  std::array<std::uint8_t, 32> key{};
  std::uint32_t key_part = 0;
  std::array<std::uint8_t, 48> bytes48{};
  std::array<std::uint8_t, 32> bytes32{};
  std::array<std::uint64_t, 2> u64s{};
};
void encode_ffg_unbonding_entry(ByteBuffer& out, const FfgUnbondingEntry& entry);

struct FfgProvenEntry {
  std::array<std::uint8_t, 48> key{};
  std::uint32_t value = 0;
};
void encode_ffg_proven_entry(ByteBuffer& out, const FfgProvenEntry& entry);

// A banned entry is its 48 bytes as they are.
void encode_ffg_banned_entry(ByteBuffer& out, const std::array<std::uint8_t, 48>& key);

// ---- Summaries ----

struct SnRegistryRoot {
  Hash256 root;
  std::uint32_t registered_nodes = 0;  // the registered-node section's entry count
};

// Tagged hash under "MRVD/sn-registry/v2" of the three section roots, the
// 64-bit and the 32-bit registry value (108 bytes).
[[nodiscard]] SnRegistryRoot sn_registry_root(const SectionResult& nodes, const SectionResult& pending,
                                              const SectionResult& tombs, std::uint64_t registry_u64,
                                              std::uint32_t registry_u32);

struct FfgCheckpointFields {
  std::uint64_t u64 = 0;
  std::array<std::uint8_t, 32> bytes32{};
  std::uint32_t u32 = 0;
};

// The FFG header fields in encoding order (188 bytes with the optional value absent).
struct FfgHeaderFields {
  std::uint8_t byte_a = 0;
  std::uint8_t byte_b = 0;
  std::optional<std::uint64_t> optional_u64;
  FfgCheckpointFields first;
  FfgCheckpointFields second;
  std::uint8_t byte_between = 0;
  FfgCheckpointFields third;
  std::array<std::uint64_t, 5> u64s{};
  std::array<std::uint32_t, 3> u32s{};
};
void encode_ffg_header_fields(ByteBuffer& out, const FfgHeaderFields& fields);

// Tagged hash under "MRVD/ffg-state/v1" of the header fields and the roots of
// the validator, stake, unbonding, proven and banned sections.
[[nodiscard]] Hash256 ffg_state_root(const FfgHeaderFields& fields, const SectionResult& validators,
                                     const SectionResult& stakes, const SectionResult& unbonding,
                                     const SectionResult& proven, const SectionResult& banned);

// The chain-state summary behind the header's state root (157 bytes).
struct StakeSummary {
  std::array<std::uint8_t, 32> bytes32{};  // bytes 0-31
  std::uint64_t u64_a = 0;                 // 32-39
  std::uint32_t u32_a = 0;                 // 40-43
  std::uint8_t u8 = 0;                     // 44
  Hash256 stake_rest_root;                 // 45-76
  std::uint32_t u32_b = 0;                 // 77-80
  std::uint64_t u64_b = 0;                 // 81-88
  Hash256 registry_root;                   // 89-120
  std::uint32_t registered_nodes = 0;      // 121-124
  Hash256 ffg_state_root;                  // 125-156
};

// Tagged hash under "MRVD/stake-root/v3" of the summary: the header's state root.
[[nodiscard]] Hash256 stake_root(const StakeSummary& summary);

struct EmptyStateSummary {
  Hash256 registry_root;
  Hash256 ffg_state_root;
  std::uint32_t registered_nodes = 0;
};

// The summaries of the empty (genesis) state: every section empty and the
// registry values 10,000,000,000 and 0.
[[nodiscard]] EmptyStateSummary empty_state_summary();

// The stake root of the empty state, the same on every network.
[[nodiscard]] Hash256 empty_state_root();

}  // namespace mrvd
