/*
 * Reduces a block to one commitment hash. block_commitment_root walks the transactions to gather
 * stake-related changes, lists the leaves (the wtxid of each transaction, then hashes of the
 * block's own lists) and folds them into a binary tree. Lists are serialised with their count
 * first and hashed under a tag. The order of leaves, fields and collected entries feeds the
 * result, so changing one of them gives a different root.
 */
#include "mrvd/consensus/merkle.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <variant>

#include "mrvd/common/codec.hpp"
#include "mrvd/consensus/hash.hpp"

namespace mrvd {
namespace {

bool is_stake_marker(const TxOutput& output) {
  return std::holds_alternative<OutputKind::StakeMarker>(output.kind.value);
}

bool is_stake_registration(const TxOutput& output) {
  return std::holds_alternative<OutputKind::StakeRegistration>(output.kind.value);
}

bool changes_stake(const TxExtension& extension) {
  return extension.kind == 2 || extension.kind == 3;
}

// Txid bytes compared as unsigned bytes from the first, then the index as a number.
template <class Ref>
bool txid_then_index_less(const Ref& a, const Ref& b) {
  if (a.txid.bytes != b.txid.bytes) {
    return a.txid.bytes < b.txid.bytes;
  }
  return a.index < b.index;
}

// The count goes in even for an empty list, so that case still yields a tagged hash rather than
// the all-zero one.
template <class T, class EncodeElement>
Hash256 list_hash(std::string_view tag, std::span<const T> items, EncodeElement encode_element) {
  ByteBuffer bytes;
  write_len(bytes, items.size());
  for (const T& item : items) {
    encode_element(item, bytes);
  }
  return tagged_hash(tag, bytes);
}

}  // namespace

Hash256 merkle_root(std::span<const Hash256> leaves) {
  if (leaves.empty()) {
    // front() below needs an element, so an empty list gets the zero hash.
    return Hash256{};
  }
  std::vector<Hash256> level;
  level.reserve(leaves.size());
  for (const Hash256& leaf : leaves) {
    // Leaves and joined pairs are hashed under separate tags to keep the two kinds of node apart.
    // A lone leaf still passes through here: its root is the tagged hash, not the leaf itself.
    level.push_back(tagged_hash(domain_tag::merkle_leaf, leaf.bytes));
  }
  // Each pass halves the level, rounding up: five leaves become 3, then 2, then 1 node.
  while (level.size() > 1) {
    std::vector<Hash256> next;
    next.reserve((level.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      std::array<std::uint8_t, 64> pair;
      std::copy(level[i].bytes.begin(), level[i].bytes.end(), pair.begin());
      std::copy(level[i + 1].bytes.begin(), level[i + 1].bytes.end(), pair.begin() + 32);
      next.push_back(tagged_hash(domain_tag::merkle_node, pair));
    }
    // An unpaired last node moves up unchanged. It isn't paired with itself, so leaves a, b, c and
    // leaves a, b, c, c give different roots.
    if (level.size() % 2 == 1) {
      next.push_back(level.back());
    }
    level = std::move(next);
  }
  return level.front();
}

StakeChanges collect_stake_changes(const Block& block) {
  StakeChanges changes;
  for (const Transaction& tx : block.transactions) {
    // A transaction without inputs adds nothing, whatever its outputs or extensions hold.
    if (tx.inputs.empty()) {
      continue;
    }
    // Only transactions that contribute an entry need their txid.
    std::optional<Hash256> txid;
    auto get_txid = [&]() -> const Hash256& {
      if (!txid) {
        txid = compute_txid(tx);
      }
      return *txid;
    };
    if (std::ranges::any_of(tx.extensions, changes_stake)) {
      changes.change_txids.push_back(get_txid());
    }
    if (std::ranges::any_of(tx.outputs, is_stake_marker)) {
      // One marker output is enough to record all inputs of the transaction, and further markers
      // don't record them twice.
      for (const TxInput& input : tx.inputs) {
        changes.spent_outpoints.push_back(input.prev_out);
      }
    }
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
      if (is_stake_registration(tx.outputs[i])) {
        changes.registrations.push_back(StakeRegistrationRef{get_txid(), static_cast<std::uint32_t>(i)});
      }
    }
  }
  // Sorting makes these two lists independent of transaction order; change_txids stays in block
  // order.
  std::ranges::stable_sort(changes.spent_outpoints, txid_then_index_less<OutPoint>);
  std::ranges::stable_sort(changes.registrations, txid_then_index_less<StakeRegistrationRef>);
  return changes;
}

// The counts mark where each list ends. Outpoints and registrations share one 36-byte layout, so
// without counts an entry could move between the two lists and leave the bytes unchanged.
Hash256 stake_change_hash(const StakeChanges& changes) {
  ByteBuffer bytes;
  write_len(bytes, changes.spent_outpoints.size());
  for (const OutPoint& outpoint : changes.spent_outpoints) {
    write_hash32(bytes, outpoint.txid);
    write_u32(bytes, outpoint.index);
  }
  write_len(bytes, changes.registrations.size());
  for (const StakeRegistrationRef& registration : changes.registrations) {
    write_hash32(bytes, registration.txid);
    write_u32(bytes, registration.index);
  }
  write_len(bytes, changes.change_txids.size());
  for (const Hash256& txid : changes.change_txids) {
    write_hash32(bytes, txid);
  }
  return tagged_hash(domain_tag::stake_change, bytes);
}

Hash256 block_ext_hash(std::span<const BlockExtension> extensions) {
  return list_hash(domain_tag::block_ext, extensions, [](const BlockExtension& extension, ByteBuffer& out) {
    write_u32(out, extension.kind);
    write_var_bytes(out, extension.data);
  });
}

Hash256 ffg_attestations_hash(std::span<const FfgAttestation> attestations) {
  return list_hash(domain_tag::ffg_attestations, attestations, encode_attestation);
}

Hash256 ffg_evidence_hash(std::span<const FfgEvidence> evidence) {
  return list_hash(domain_tag::ffg_evidence, evidence, encode_evidence);
}

Hash256 votes_hash(std::span<const Vote> votes) {
  return list_hash(domain_tag::votes, votes, encode_vote);
}

std::vector<Hash256> block_commitment_leaves(const Block& block, const StakeChanges& changes) {
  std::vector<Hash256> leaves;
  leaves.reserve(block.transactions.size() + 5);
  for (const Transaction& tx : block.transactions) {
    leaves.push_back(compute_wtxid(tx));
  }
  leaves.push_back(stake_change_hash(changes));
  // This leaf is left out when there are no extensions, while the other lists add one even when
  // empty. Three transactions thus give 7 leaves without extensions and 8 with them.
  if (!block.extensions.empty()) {
    leaves.push_back(block_ext_hash(block.extensions));
  }
  leaves.push_back(ffg_attestations_hash(block.attestations));
  leaves.push_back(ffg_evidence_hash(block.evidence));
  leaves.push_back(votes_hash(block.votes));
  return leaves;
}

Hash256 block_commitment_root(const Block& block) {
  std::vector<Hash256> leaves;
  {
    // The collected lists are freed before the tree is built.
    const StakeChanges changes = collect_stake_changes(block);
    leaves = block_commitment_leaves(block, changes);
  }
  return merkle_root(leaves);
}

}  // namespace mrvd
