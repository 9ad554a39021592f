// ctest-labels: functional gpu slow bigmem
// KawPow mined for real on pocl's processor device, shown as GPU 0 by the
// test driver: each test builds the 1 GiB epoch-0 dataset on the device,
// which takes minutes of every core.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "mrvd/app/solo.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/fake_gpu.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using mrvd::testing::miner_binary;
using mrvd::testing::ProcessOptions;
using mrvd::testing::regtest_address;
using mrvd::testing::run_process;
using mrvd::testing::TempFolder;
using mrvd::testing::TestNode;
using namespace std::chrono_literals;

constexpr auto kDatasetTime = std::chrono::minutes(25);

class GpuMining : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mrvd::testing::pocl_installed()) GTEST_SKIP() << "pocl is not installed";
  }
};

TEST_F(GpuMining, BenchOnGpu0MeasuresKawPowAndHasNoTemperature) {
  TempFolder dir;
  ProcessOptions options;
  options.cwd = dir.path();
  options.env = mrvd::testing::fake_gpu_environment(dir.path() / "pocl-cache");
  const auto r =
      run_process(miner_binary(), {"bench", "--gpu", "0", "--seconds", "0"}, options, kDatasetTime);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // Seconds 0 runs one second; the rate is whatever this machine makes.
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex("building KawPow's dataset on GPU 0 \\(about 1 GB\\)\\.\\.\\.\n"
                                         "KawPow on GPU 0: [1-9][0-9.]* [kMG]?H/s over 1 s\n"
                                         "GPU 0 temperature: its driver doesn't report it\n")))
      << r.out;
}

// A loopback port nothing listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

nlohmann::json api_devices(std::uint16_t port) {
  const auto r = run_process("/usr/bin/curl", {"-s", "--noproxy", "*", "--max-time", "20",
                                               "http://127.0.0.1:" + std::to_string(port) + "/devices"});
  return nlohmann::json::parse(r.out, nullptr, false);
}

// The whole solo run in this process, on the real lane through the system
// OpenCL loader. Every template is KawPow work, which the processor lane
// cannot mine, so every block found is the GPU lane's.
TEST_F(GpuMining, SoloRunFindsKawPowBlocksThatTheNodeAcceptsAndCountsThemOnTheGpuLaneOnly) {
  setenv("OCL_ICD_VENDORS", mrvd::testing::fake_gpu_vendors().c_str(), 1);
  mrvd::testing::TestNodeOptions node_options;
  node_options.algorithm = 3;
  TestNode node(node_options);
  const std::uint16_t api_port = free_port();
  mrvd::SoloArgs args;
  args.address = regtest_address();
  args.network = "regtest";
  args.rpc_url = node.url();
  args.rpc_token = "t";
  args.threads = mrvd::ThreadsSetting::of_count(1);
  args.no_battery_pause = true;
  args.api = "127.0.0.1:" + std::to_string(api_port);
  args.gpu = 0;
  // A few launches per call keep the first answer near; the target is so easy
  // that about every other nonce wins.
  const mrvd::GpuLaneOpener small_calls = [](std::uint64_t gpu, std::uint64_t) {
    return mrvd::open_system_gpu_lane(gpu, 4096);
  };

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::optional<mrvd::CommandOutcome> outcome;
  std::thread run([&] { outcome = mrvd::run_solo(args, {"solo"}, small_calls); });
  const bool found = TestNode::wait_until([&] { return node.blocks_accepted() > 0; }, kDatasetTime);
  // One status round after the first block, then the API's view.
  if (found) std::this_thread::sleep_for(11s);
  const nlohmann::json devices = api_devices(api_port);
  ::kill(::getpid(), SIGINT);
  run.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(found) << out << err;
  ASSERT_TRUE(outcome && outcome->has_value()) << err;
  EXPECT_EQ(**outcome, 0);
  // Nothing unconfirmed reaches the node. A stale block may: the supervisor
  // can fetch the same template again while the node is still checking the
  // last block found on it, and the lane then finds that block again or one
  // beside it ("duplicate" or "bad-prevblk" once the tip has moved).
  for (const auto& reason : node.rejections()) {
    EXPECT_TRUE(reason == "duplicate" || reason == "bad-prevblk") << reason << "\n" << out;
  }

  // Each accepted block holds a KawPow proof that the processor confirms.
  auto context = mrvd::kawpow_context_new(0);
  ASSERT_TRUE(context);
  const auto blocks = node.accepted_blocks();
  for (const auto& block : blocks) {
    ASSERT_EQ(block.header.algorithm, mrvd::PowAlgorithm::Kawpow);
    const std::uint64_t height = block.transactions.front().lock_time;
    const auto hash =
        mrvd::kawpow_hash(*context, height, mrvd::kawpow_header_hash(block.header), block.header.nonce);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->mix_hash, block.header.mix_or_seed);
    EXPECT_LE(mrvd::U256::from_be_bytes(hash->final_hash.span()),
              *mrvd::target_from_compact(block.header.bits));
  }

  // The GPU lane counts its blocks in its status lines and the API; the final
  // line is the processor lane's alone.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nGPU [^\n]* \\| blocks found: [1-9]"))) << out;
  ASSERT_TRUE(devices.is_array()) << devices;
  bool gpu_listed = false;
  for (const auto& lane : devices) {
    if (lane.value("device", "") != "gpu") continue;
    gpu_listed = true;
    EXPECT_GE(lane.value("blocks_found", 0u), 1u) << lane;
  }
  EXPECT_TRUE(gpu_listed) << devices;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\nstopped after [0-9]+ s \\| blocks found: 0 \\| [0-9]+ tries in total\n$")))
      << out;
}

}  // namespace
