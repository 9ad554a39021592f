#pragma once

// The tagged Merkle tree of the chain and the block commitment root: one
// leaf per transaction (its wtxid) and one per section of the block body.
// Everything here only reads the block.

#include <cstdint>
#include <span>
#include <vector>

#include "mrvd/common/hash256.hpp"
#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/transaction.hpp"

namespace mrvd {

// Root over `leaves`: each leaf is tagged "MRVD/merkle/leaf", pairs are
// joined under "MRVD/merkle/node", and a last entry without a partner moves
// up unchanged. No leaves give 32 zero bytes; one leaf gives its tagged hash.
[[nodiscard]] Hash256 merkle_root(std::span<const Hash256> leaves);

// A stake registration: the registering transaction's txid and the output's
// position in its output list.
struct StakeRegistrationRef {
  Hash256 txid{};
  std::uint32_t index = 0;
  friend bool operator==(const StakeRegistrationRef&, const StakeRegistrationRef&) = default;
};

// What a block changes in the stake set. `spent_outpoints` and
// `registrations` are sorted by txid bytes, then index; `change_txids` keep
// block order.
struct StakeChanges {
  std::vector<OutPoint> spent_outpoints;
  std::vector<StakeRegistrationRef> registrations;
  std::vector<Hash256> change_txids;
  friend bool operator==(const StakeChanges&, const StakeChanges&) = default;
};

[[nodiscard]] StakeChanges collect_stake_changes(const Block& block);

// Section hashes: the tagged hash of each list's encoding as the block
// carries it (a count, then the elements).
[[nodiscard]] Hash256 stake_change_hash(const StakeChanges& changes);
[[nodiscard]] Hash256 block_ext_hash(std::span<const BlockExtension> extensions);
[[nodiscard]] Hash256 ffg_attestations_hash(std::span<const FfgAttestation> attestations);
[[nodiscard]] Hash256 ffg_evidence_hash(std::span<const FfgEvidence> evidence);
[[nodiscard]] Hash256 votes_hash(std::span<const Vote> votes);

// Every wtxid in block order, the stake-change hash, the extension hash
// (only when the block has extensions), then the attestation, evidence and
// vote hashes.
[[nodiscard]] std::vector<Hash256> block_commitment_leaves(const Block& block, const StakeChanges& changes);

// merkle_root of the block's commitment leaves: the header's commitment root.
[[nodiscard]] Hash256 block_commitment_root(const Block& block);

}  // namespace mrvd
