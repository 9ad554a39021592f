// ctest-labels: bigmem slow
// The full 2 GB RandomX dataset, once: an engine in fast mode finds blocks
// that the test node checks in light mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd {
namespace {

using testing::TestNode;
using namespace std::chrono_literals;

TEST(EngineFastRandomx, FindsBlocksOverTheFullDataset) {
  TestNode node;
  auto client = rpc_client_new(node.url(), "", network_params(Network::Regtest).address_prefix);
  MinerSettings settings = miner_settings_for_network(Network::Regtest, AddressPayload{{5}});
  settings.fast_randomx_allowed = true;
  settings.large_pages = false;
  settings.threads = 4;
  settings.post_block_wait = 1s;
  auto sensors = std::make_shared<fakes::FakeSensors>();  // no memory reading: fast mode is tried
  auto engine = start_cpu_engine(client, sensors, settings);
  ASSERT_TRUE(TestNode::wait_until([&] { return node.blocks_accepted() >= 2; }, 300s));
  const EngineStatus status = engine_status(engine);
  EXPECT_EQ(status.randomx_mode, RandomxMode::Fast);
  EXPECT_FALSE(status.randomx_qualifier);
  EXPECT_EQ(node.rejections(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mrvd
