// The test node's judgement of KawPow blocks, against blocks solved here on
// the processor over its easy target.
#include "mrvd/testing/test_node.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/common/u256.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/pow_algos/kawpow.hpp"

namespace mrvd {
namespace {

using testing::TestNode;

const AddressPayload payout{{7, 7, 7}};
constexpr std::uint8_t kawpow_byte = 3;

// The epoch-0 context, built once for the program (about a second).
const KawpowContext& epoch0() {
  static const KawpowContext context = [] {
    auto made = kawpow_context_new(0);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return context;
}

struct Solution {
  std::uint64_t nonce;
  KawpowHash hash;
};

// The first nonce from 0 whose hash at `height` meets the target and, read
// the other way round (little-endian), would miss it; with `winning` false,
// one that misses it but would meet it read little-endian. Either way a
// node that read the final hash in the wrong byte order would judge wrongly.
Solution search(const Block& block, std::uint64_t height, bool winning = true) {
  const Hash256 header_hash = kawpow_header_hash(block.header);
  const U256 target = *target_from_compact(block.header.bits);
  for (std::uint64_t nonce = 0;; ++nonce) {
    const auto hash = kawpow_hash(epoch0(), height, header_hash, nonce);
    if (!hash) std::abort();
    const bool meets = U256::from_be_bytes(hash->final_hash.span()) <= target;
    const bool meets_reversed = U256::from_le_bytes(hash->final_hash.span()) <= target;
    if (meets == winning && meets_reversed != winning) return {nonce, *hash};
  }
}

Block with_proof(Block block, std::uint64_t nonce, const Hash256& mix) {
  block.header.nonce = nonce;
  block.header.mix_or_seed = mix;
  return block;
}

class TestNodeKawpow : public ::testing::Test {
 protected:
  Block kawpow_template() {
    auto block = client_->block_template(payout, kawpow_byte);
    EXPECT_TRUE(block.has_value());
    return block.value_or(Block{});
  }

  // The node's answer: none when accepted, else its rejection reason.
  std::optional<std::string> submit(const Block& block) {
    const auto before = node_.rejections().size();
    const auto sent = client_->submit_block(block);
    const auto reasons = node_.rejections();
    if (sent) {
      EXPECT_EQ(reasons.size(), before);
      return std::nullopt;
    }
    EXPECT_EQ(reasons.size(), before + 1) << sent.error().message();
    return reasons.size() > before ? reasons.back() : sent.error().message();
  }

  TestNode node_{{.algorithm = kawpow_byte}};
  std::shared_ptr<RpcClient> client_ =
      rpc_client_new(node_.url(), "", network_params(Network::Regtest).address_prefix);
};

TEST_F(TestNodeKawpow, ServesEasyEpochZeroTemplates) {
  const Block block = kawpow_template();
  EXPECT_EQ(block.header.algorithm, PowAlgorithm::Kawpow);
  EXPECT_EQ(block.header.bits, 0x207fffffU);
  EXPECT_EQ(block.header.mix_or_seed, Hash256{});
  ASSERT_FALSE(block.transactions.empty());
  EXPECT_EQ(block.transactions.front().lock_time, 1U);
  // The algorithm option holds whatever the miner asks for.
  auto asked_sha = client_->block_template(payout, 0);
  ASSERT_TRUE(asked_sha.has_value());
  EXPECT_EQ(asked_sha->header.algorithm, PowAlgorithm::Kawpow);
}

TEST_F(TestNodeKawpow, AcceptsOnlyTheRecomputedProofAtTheCoinbaseHeight) {
  const Block block = kawpow_template();
  const std::uint64_t height = block.transactions.front().lock_time;
  const Solution won = search(block, height);
  const Solution lost = search(block, height, /*winning=*/false);
  // Solved at height 4, a later program period of the same epoch.
  const Solution elsewhere = search(block, 4);

  Hash256 bent_mix = won.hash.mix_hash;
  bent_mix.bytes[31] ^= 0x01;
  EXPECT_EQ(submit(with_proof(block, won.nonce, bent_mix)), "bad-mix-hash");
  EXPECT_EQ(submit(with_proof(block, won.nonce + 1, won.hash.mix_hash)), "bad-mix-hash");
  EXPECT_EQ(submit(with_proof(block, elsewhere.nonce, elsewhere.hash.mix_hash)), "bad-mix-hash");
  EXPECT_EQ(submit(with_proof(block, won.nonce, Hash256{})), "bad-mix-hash");
  EXPECT_EQ(submit(with_proof(block, lost.nonce, lost.hash.mix_hash)), "high-hash");
  EXPECT_EQ(node_.blocks_accepted(), 0U);
  EXPECT_EQ(node_.height(), 0U);

  EXPECT_EQ(submit(with_proof(block, won.nonce, won.hash.mix_hash)), std::nullopt);
  EXPECT_EQ(node_.blocks_accepted(), 1U);
  EXPECT_EQ(node_.height(), 1U);
  // The next template is for height 2, and its own solution is judged there.
  const Block next = kawpow_template();
  ASSERT_FALSE(next.transactions.empty());
  EXPECT_EQ(next.transactions.front().lock_time, 2U);
  const Solution next_won = search(next, 2);
  EXPECT_EQ(submit(with_proof(next, next_won.nonce, next_won.hash.mix_hash)), std::nullopt);
  EXPECT_EQ(node_.blocks_accepted(), 2U);
}

}  // namespace
}  // namespace mrvd
