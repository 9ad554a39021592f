#pragma once

// The chain's hash value type, tagged hashing and the domain tags that keep
// one kind of commitment from colliding with another.

#include <cstdint>
#include <span>
#include <string_view>

#include "mrvd/common/hash256.hpp"
#include "mrvd/consensus/sha256.hpp"

namespace mrvd {

// SHA-256 of SHA-256(tag) || SHA-256(tag) || data. The tag is hashed as its
// bytes alone (no length, no terminator), afresh on every call.
[[nodiscard]] Hash256 tagged_hash(std::string_view tag, std::span<const std::uint8_t> data);

// Every tag that the consensus code hashes under, exactly as written (note
// the unversioned merkle tags). Section tags and their chunk tags go in pairs.
namespace domain_tag {
inline constexpr std::string_view txid = "MRVD/txid/v1";
inline constexpr std::string_view wtxid = "MRVD/wtxid/v1";
inline constexpr std::string_view merkle_leaf = "MRVD/merkle/leaf";
inline constexpr std::string_view merkle_node = "MRVD/merkle/node";
inline constexpr std::string_view stake_change = "MRVD/stake-change/v2";
inline constexpr std::string_view block_ext = "MRVD/block-ext/v1";
inline constexpr std::string_view ffg_attestations = "MRVD/ffg-attestations/v1";
inline constexpr std::string_view ffg_evidence = "MRVD/ffg-evidence/v1";
inline constexpr std::string_view votes = "MRVD/votes/v1";
inline constexpr std::string_view filter_key = "MRVD/filter-key/v1";
inline constexpr std::string_view filter = "MRVD/filter/v1";
inline constexpr std::string_view filter_header = "MRVD/filter-header/v1";
inline constexpr std::string_view stake_root = "MRVD/stake-root/v3";
inline constexpr std::string_view stake_rest = "MRVD/stake-rest/v2";
inline constexpr std::string_view stake_rest_chunk = "MRVD/stake-rest-chunk/v1";
inline constexpr std::string_view sn_registry = "MRVD/sn-registry/v2";
inline constexpr std::string_view sn_node = "MRVD/sn-node/v1";
inline constexpr std::string_view sn_nodes = "MRVD/sn-nodes/v1";
inline constexpr std::string_view sn_nodes_chunk = "MRVD/sn-nodes-chunk/v1";
inline constexpr std::string_view sn_pending = "MRVD/sn-pending/v2";
inline constexpr std::string_view sn_pending_chunk = "MRVD/sn-pending-chunk/v1";
inline constexpr std::string_view sn_tombs = "MRVD/sn-tombs/v2";
inline constexpr std::string_view sn_tombs_chunk = "MRVD/sn-tombs-chunk/v1";
inline constexpr std::string_view ffg_state = "MRVD/ffg-state/v1";
inline constexpr std::string_view ffg_validators = "MRVD/ffg-validators/v2";
inline constexpr std::string_view ffg_validators_chunk = "MRVD/ffg-validators-chunk/v1";
inline constexpr std::string_view ffg_stakes = "MRVD/ffg-stakes/v2";
inline constexpr std::string_view ffg_stakes_chunk = "MRVD/ffg-stakes-chunk/v1";
inline constexpr std::string_view ffg_unbonding = "MRVD/ffg-unbonding/v2";
inline constexpr std::string_view ffg_unbonding_chunk = "MRVD/ffg-unbonding-chunk/v1";
inline constexpr std::string_view ffg_proven = "MRVD/ffg-proven/v2";
inline constexpr std::string_view ffg_proven_chunk = "MRVD/ffg-proven-chunk/v1";
inline constexpr std::string_view ffg_banned = "MRVD/ffg-banned/v2";
inline constexpr std::string_view ffg_banned_chunk = "MRVD/ffg-banned-chunk/v1";
}  // namespace domain_tag

}  // namespace mrvd
