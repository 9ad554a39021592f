/*
 * Builds the first block of a network from its parameters, with the empty state root and a single
 * transaction. Both roots are computed last because they read the block's contents.
 */
#include "mrvd/consensus/genesis.hpp"

#include "mrvd/consensus/chunks.hpp"
#include "mrvd/consensus/filter.hpp"
#include "mrvd/consensus/merkle.hpp"

namespace mrvd {

Block genesis_block(const NetworkParams& params) {
  const Hash256 state_root = empty_state_root();

  Block block;
  block.proof = PowProof{PowProof::None{}};
  Transaction tx;
  tx.version = 2;
  block.transactions.push_back(std::move(tx));

  BlockHeader& header = block.header;
  header.version = 4;
  header.state_root = state_root;
  header.time = params.genesis_time;
  header.bits = params.genesis_bits;
  header.algorithm = PowAlgorithm::Sha256d;
  header.nonce = params.genesis_nonce;

  // Neither root reads the header fields that the other one sets.
  header.commitment_root = block_commitment_root(block);
  // There is no earlier filter header, so the chain starts from Hash256{}.
  header.filter_header = block_filter_header(block, Hash256{});
  return block;
}

}  // namespace mrvd
