/*
 * Pins the genesis block of each network to exact bytes and checks that its header agrees with its
 * body. genesis_block builds the block from the network parameters, and its encoding is compared
 * with hex strings made elsewhere. The commitment root, state root and filter header are then
 * recomputed from the finished block, which ties these tests to the code for chunks, filters and
 * merkle trees. A change to any of those encodings shows up here as a changed genesis.
 */
#include "mrvd/consensus/genesis.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/chunks.hpp"
#include "mrvd/consensus/filter.hpp"
#include "mrvd/consensus/merkle.hpp"

namespace mrvd {
namespace {

// Each network's genesis encoding, built field by field by a separate
// reference implementation over a stock SHA-256.
const std::string kMainnetGenesis =
    "040000000000000000000000000000000000000000000000000000000000000000000000f6d430887915c4e080b7303e"
    "7bd0abf88ae4bedfec8133133c01f8ea4ba98d81b00e36fde1241834a79a95e827a73d8f492e6954b7901a562f049173"
    "27de86330aab441dcb4280afd4a4fc84dcd052eca9947c441c51124e4cafb547fc64640b000000000000000000000000"
    "00000000000000000000000000000000000000008074cd6a00000000ffff001d00c6a72d3d0300000000000000000000"
    "000000000000000000000000000000000000000000000000000001000000020000000000000000000000000000000000"
    "0000000000000000000000000000";
// Differs from the mainnet string in the bits, ffff001e for 0x1e00ffff, and in the nonce, which
// starts 395d9e; both are little-endian.
const std::string kTestnetGenesis =
    "040000000000000000000000000000000000000000000000000000000000000000000000f6d430887915c4e080b7303e"
    "7bd0abf88ae4bedfec8133133c01f8ea4ba98d81b00e36fde1241834a79a95e827a73d8f492e6954b7901a562f049173"
    "27de86330aab441dcb4280afd4a4fc84dcd052eca9947c441c51124e4cafb547fc64640b000000000000000000000000"
    "00000000000000000000000000000000000000008074cd6a00000000ffff001e00395d9e000000000000000000000000"
    "000000000000000000000000000000000000000000000000000001000000020000000000000000000000000000000000"
    "0000000000000000000000000000";
// Here the bits are ffff7f20, that is 0x207fffff, and the nonce is 1.
const std::string kRegtestGenesis =
    "040000000000000000000000000000000000000000000000000000000000000000000000f6d430887915c4e080b7303e"
    "7bd0abf88ae4bedfec8133133c01f8ea4ba98d81b00e36fde1241834a79a95e827a73d8f492e6954b7901a562f049173"
    "27de86330aab441dcb4280afd4a4fc84dcd052eca9947c441c51124e4cafb547fc64640b000000000000000000000000"
    "00000000000000000000000000000000000000008074cd6a00000000ffff7f2000010000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000001000000020000000000000000000000000000000000"
    "0000000000000000000000000000";

ByteBuffer encoded(const Block& block) {
  ByteBuffer bytes;
  encode_block(block, bytes);
  return bytes;
}

TEST(GenesisBlock, EncodesToTheReferenceBytes) {
  struct Case {
    Network network;
    // A reference is enough, since the strings live at namespace scope and outlast the table.
    const std::string& hex;
  };
  const Case cases[] = {
      {Network::Mainnet, kMainnetGenesis},
      {Network::Testnet, kTestnetGenesis},
      {Network::Regtest, kRegtestGenesis},
  };
  for (const auto& c : cases) {
    const ByteBuffer bytes = encoded(genesis_block(network_params(c.network)));
    // The sum is 217 header bytes, 1 proof tag, a 4-byte transaction count, 16 bytes for the
    // transaction and four empty lists of 4 bytes each: 217 + 1 + 4 + 16 + 16 = 254.
    EXPECT_EQ(bytes.size(), 254u);
    EXPECT_EQ(to_hex(bytes), c.hex) << network_name(c.network);
  }
}

TEST(GenesisBlock, BodyAndHeaderFields) {
  const Block block = genesis_block(network_params(Network::Mainnet));
  ASSERT_EQ(block.transactions.size(), 1u);
  ByteBuffer tx;
  encode_tx_full(block.transactions[0], tx);
  // Version 2 in little-endian order and twelve zero bytes, as the transaction has no inputs, no
  // outputs and no lock time.
  EXPECT_EQ(to_hex(tx), "02000000000000000000000000000000");
  EXPECT_EQ(block.proof.wire_tag(), 0);
  EXPECT_TRUE(block.votes.empty());
  EXPECT_TRUE(block.extensions.empty());
  EXPECT_TRUE(block.attestations.empty());
  EXPECT_TRUE(block.evidence.empty());

  const BlockHeader& h = block.header;
  EXPECT_EQ(h.version, 4u);
  EXPECT_EQ(h.prev_hash, Hash256{});
  EXPECT_EQ(h.extra_hash, Hash256{});
  EXPECT_EQ(h.mix_or_seed, Hash256{});
  EXPECT_EQ(h.time, 1791849600u);
  EXPECT_EQ(h.bits, 0x1d00ffffu);
  // Needs more than 32 bits: it is 0x33d2da7c6 and stands in the mainnet string as c6a72d3d03
  // followed by zeros. A 32-bit nonce field would cut off the leading 3.
  EXPECT_EQ(h.nonce, 13911304134u);
  EXPECT_EQ(h.algorithm, PowAlgorithm::Sha256d);
  EXPECT_EQ(h.state_root, empty_state_root());
  // Recomputed from the body, so changing the genesis body without its header fails here.
  EXPECT_EQ(h.commitment_root, block_commitment_root(block));
  EXPECT_EQ(block_commitment_leaves(block, collect_stake_changes(block)).size(), 5u);
  EXPECT_EQ(h.filter_header, block_filter_header(block, Hash256{}));
  // The only transaction adds no items, so the filter header above is the one of an empty filter
  // chained to a zero header.
  EXPECT_EQ(build_gcs_filter(h.prev_hash, filter_items(block)).n, 0u);

  // The encoding decodes back to the same block.
  const ByteBuffer bytes = encoded(block);
  ByteReader reader(bytes);
  const auto decoded = decode_block(reader);
  // Stops the test before the result is dereferenced below. The error is read only when the check
  // fails, when there is one to read.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  // The decoder must use up all the bytes; leftover ones would not show in the block comparison.
  EXPECT_TRUE(reader.empty());
  EXPECT_EQ(*decoded, block);
}

TEST(GenesisBlock, NetworksDifferOnlyInNonceAndBits) {
  const Block main = genesis_block(network_params(Network::Mainnet));
  for (const Network network : {Network::Testnet, Network::Regtest}) {
    const NetworkParams& params = network_params(network);
    Block other = genesis_block(params);
    EXPECT_EQ(other.header.nonce, params.genesis_nonce);
    EXPECT_EQ(other.header.bits, params.genesis_bits);
    EXPECT_EQ(other.header.state_root, main.header.state_root);
    EXPECT_EQ(other.header.commitment_root, main.header.commitment_root);
    EXPECT_EQ(other.header.filter_header, main.header.filter_header);
    // With the two permitted differences levelled, comparing whole blocks covers every other
    // field. The separate checks above merely name the field that went wrong.
    other.header.nonce = main.header.nonce;
    other.header.bits = main.header.bits;
    EXPECT_EQ(other, main) << network_name(network);
  }
  EXPECT_EQ(genesis_block(network_params(Network::Regtest)).header.nonce, 1u);
  EXPECT_EQ(genesis_block(network_params(Network::Testnet)).header.bits, 0x1e00ffffu);
}

TEST(GenesisBlock, EachCallBuildsAnIndependentBlock) {
  Block first = genesis_block(network_params(Network::Mainnet));
  const Block second = genesis_block(network_params(Network::Mainnet));
  EXPECT_EQ(first, second);
  // Changes both a header field and a transaction in the vector, so state shared between calls, at
  // either depth, would leak into the block built next.
  first.header.nonce += 1;
  first.transactions[0].lock_time = 5;
  EXPECT_EQ(genesis_block(network_params(Network::Mainnet)), second);
}

}  // namespace
}  // namespace mrvd
