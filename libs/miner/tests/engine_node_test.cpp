// ctest-labels: tsan
// Real engines against the test node over JSON-RPC.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes.hpp"
#include "mrvd/common/hex.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/miner/rpc_reply.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd {
namespace {

using fakes::FakeSensors;
using testing::NodeAnswer;
using testing::TestNode;
using namespace std::chrono_literals;

const AddressPayload payout{{0x42, 0x42}};

// With targets this easy every template is solved at once; a template
// fetched while a solved block is still being submitted would be solved and
// sent again. Nothing may be refused.
void expect_no_rejections(const TestNode& node) {
  EXPECT_EQ(node.rejections(), std::vector<std::string>{});
}

MinerSettings settings_for(std::uint8_t algorithm, std::uint64_t threads) {
  MinerSettings settings = miner_settings_for_network(Network::Regtest, payout);
  settings.post_block_wait = 0ms;
  settings.threads = threads;
  settings.algorithm = algorithm;
  return settings;
}

class EngineAgainstNode : public ::testing::Test {
 protected:
  MiningEngine start(std::uint8_t algorithm, std::uint64_t threads) {
    client_ = rpc_client_new(node_.url(), "token", network_params(Network::Regtest).address_prefix);
    return start_cpu_engine(client_, sensors_, settings_for(algorithm, threads));
  }

  TestNode node_;
  std::shared_ptr<RpcClient> client_;
  std::shared_ptr<FakeSensors> sensors_ = std::make_shared<FakeSensors>();
};

TEST_F(EngineAgainstNode, FindsSha256dBlocksTheNodeAccepts) {
  auto engine = start(0, 2);
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.blocks_accepted() >= 3; }));
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).blocks_found >= 3; }));
  engine_stop_and_join(engine);
  EXPECT_EQ(engine_status(engine).blocks_found, node_.blocks_accepted());
  expect_no_rejections(node_);
  for (const auto& block : node_.accepted_blocks()) {
    EXPECT_EQ(block.transactions.at(0).outputs.at(0).payload, payout);
  }
  for (const auto& request : node_.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer token");
}

TEST_F(EngineAgainstNode, FindsRandomxBlocksInLightMode) {
  auto engine = start(2, 2);
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.blocks_accepted() >= 2; }, 120s));
  const EngineStatus status = engine_status(engine);
  EXPECT_EQ(status.randomx_mode, RandomxMode::LowMemory);
  EXPECT_FALSE(status.randomx_qualifier);  // fast mode is not allowed on regtest
  expect_no_rejections(node_);
}

// A node slow to answer submitblock: nothing is fetched until it answers,
// so every solution goes to the node once.
TEST(EngineAgainstSlowNode, EverySolutionIsSubmittedOnce) {
  constexpr auto delay = 600ms;
  testing::TestNodeOptions options;
  options.submit_delay = delay;
  TestNode node(options);
  auto client = rpc_client_new(node.url(), "token", network_params(Network::Regtest).address_prefix);
  auto engine = start_cpu_engine(client, std::make_shared<FakeSensors>(), settings_for(0, 2));
  ASSERT_TRUE(TestNode::wait_until([&] { return node.blocks_accepted() >= 3; }));
  engine_stop_and_join(engine);
  expect_no_rejections(node);
  EXPECT_EQ(node.request_count("submitblock"), node.blocks_accepted());
  EXPECT_EQ(engine_status(engine).blocks_found, node.blocks_accepted());
  const auto requests = node.requests();
  for (const auto& submit : requests) {
    if (submit.rpc_method != "submitblock") continue;
    for (const auto& fetch : requests) {
      if (fetch.rpc_method == "getblocktemplate") {
        EXPECT_FALSE(fetch.at > submit.at && fetch.at < submit.at + delay)
            << "work fetched during a submission";
      }
    }
  }
}

// A node that refuses every block hands out the same template after each
// refusal: the workers go on past the refused nonces, so no block is sent
// twice, and the refusal stays the last error.
TEST(EngineAgainstRefusingNode, NoBlockIsSentTwice) {
  for (const std::uint8_t algorithm : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    testing::TestNodeOptions options;
    options.refuse_blocks = true;
    TestNode node(options);
    auto client = rpc_client_new(node.url(), "token", network_params(Network::Regtest).address_prefix);
    auto engine = start_cpu_engine(client, std::make_shared<FakeSensors>(), settings_for(algorithm, 2));
    ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("submitblock") >= 10; }, 120s));
    engine_stop_and_join(engine);
    std::set<std::string> sent;
    std::size_t submissions = 0;
    for (const auto& request : node.requests()) {
      if (request.rpc_method != "submitblock") continue;
      ++submissions;
      sent.insert(request.params.at(0).get<std::string>());
    }
    EXPECT_EQ(sent.size(), submissions);
    EXPECT_EQ(node.rejections(), std::vector<std::string>(submissions, "rejected"));
    const EngineStatus status = engine_status(engine);
    EXPECT_EQ(status.last_error, "the node rejected the block: rejected");
    EXPECT_EQ(status.blocks_found, 0U);
  }
}

TEST_F(EngineAgainstNode, ARejectedBlockIsTheLastError) {
  node_.set_bits(0x1f00ffff);  // a few hundred thousand hashes a block
  node_.push_answer(NodeAnswer::result("rejected", "submitblock"));
  // Hold the next fetch, so that the error stays in view for a while.
  auto engine = start(0, 1);
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.request_count("getblocktemplate") >= 1; }));
  node_.push_answer(NodeAnswer::stall(3s, "getblocktemplate"));
  ASSERT_TRUE(TestNode::wait_until(
      [&] { return engine_status(engine).last_error == "the node rejected the block: rejected"; }, 60s));
  EXPECT_EQ(engine_status(engine).blocks_found, 0U);
  EXPECT_EQ(node_.blocks_accepted(), 0U);
}

TEST_F(EngineAgainstNode, RecoversAfterTheNodeGoesAwayAndComesBack) {
  auto engine = start(0, 1);
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.blocks_accepted() >= 1; }));
  node_.go_away();
  ASSERT_TRUE(TestNode::wait_until([&] {
    const auto error = engine_status(engine).last_error;
    return error && error->starts_with("could not reach the node: ");
  }));
  const std::uint64_t before = node_.blocks_accepted();
  node_.come_back();
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.blocks_accepted() >= before + 2; }));
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).last_error == std::nullopt; }));
}

TEST_F(EngineAgainstNode, ANewTipElsewhereReplacesTheJob) {
  node_.set_bits(0x03000001);  // never found: the job only changes with the tip
  auto engine = start(0, 1);
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.request_count("getblocktemplate") == 1; }));
  node_.advance_tip();
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.request_count("getblocktemplate") == 2; }, 5s));
  EXPECT_GE(node_.request_count("getbestblockhash"), 1U);
  EXPECT_EQ(engine_status(engine).last_error, std::nullopt);
}

// Passes every call to the node client; the first time a worker sets up a
// job it holds the worker there until the node's tip has moved on and the
// supervisor has fetched the new work, so the worker mines a replaced job.
class StallingSource final : public WorkSource {
 public:
  StallingSource(std::shared_ptr<RpcClient> client, TestNode& node)
      : client_(std::move(client)), node_(node) {}

  std::expected<Hash256, NodeError> best_block_hash() override { return client_->best_block_hash(); }
  std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override {
    return client_->tip_height();
  }
  std::expected<Block, NodeError> block_template(const AddressPayload& key, std::uint8_t algorithm) override {
    supervisor_ = std::this_thread::get_id();
    return client_->block_template(key, algorithm);
  }
  std::expected<void, NodeError> submit_block(const Block& block) override {
    return client_->submit_block(block);
  }
  std::uint64_t nonce_base() override {
    if (std::this_thread::get_id() != supervisor_.load() && !stalled_.exchange(true)) {
      const std::size_t fetched = node_.request_count("getblocktemplate");
      stale_tip = node_.tip();
      node_.advance_tip();
      replaced_ =
          TestNode::wait_until([&] { return node_.request_count("getblocktemplate") > fetched; }, 10s);
      std::this_thread::sleep_for(300ms);  // the supervisor publishes right after its fetch
    }
    return 0;
  }

  std::atomic<bool> replaced_{false};
  Hash256 stale_tip;  // written before replaced_ is

 private:
  std::shared_ptr<RpcClient> client_;
  TestNode& node_;
  std::atomic<std::thread::id> supervisor_{};
  std::atomic<bool> stalled_{false};
};

TEST_F(EngineAgainstNode, AHitOnAReplacedJobIsDropped) {
  client_ = rpc_client_new(node_.url(), "", network_params(Network::Regtest).address_prefix);
  auto source = std::make_shared<StallingSource>(client_, node_);
  auto engine = start_cpu_engine(source, sensors_, settings_for(0, 1));
  ASSERT_TRUE(TestNode::wait_until([&] { return node_.blocks_accepted() >= 1; }));
  engine_stop_and_join(engine);
  EXPECT_TRUE(source->replaced_.load());
  // The replaced job's hit never reached the node.
  std::size_t submissions = 0;
  for (const auto& request : node_.requests()) {
    if (request.rpc_method != "submitblock") continue;
    ++submissions;
    const auto bytes = from_hex(request.params.at(0).get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    const auto block = decode_block_template(*bytes);
    ASSERT_TRUE(block.has_value());
    EXPECT_NE(block->header.prev_hash, source->stale_tip);
  }
  EXPECT_GE(submissions, 1U);
  EXPECT_EQ(engine_status(engine).blocks_found, node_.blocks_accepted());
}

}  // namespace
}  // namespace mrvd
