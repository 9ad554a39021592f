// The solo run's GPU lane: the processor's thread cap, the lane's lines, its
// start, and a run whose lane cannot be opened.
#include "mrvd/app/solo_gpu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mrvd/app/solo.hpp"
#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/miner/system_sensors.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using mrvd::GpuError;
using mrvd::GpuLane;
using mrvd::GpuSearchOutcome;
using mrvd::LogFormat;
using mrvd::testing::regtest_address;
using mrvd::testing::TestNode;

TEST(SoloGpu, ProcessorThreadsLeaveOneHardwareThreadForTheGpu) {
  struct Case {
    std::uint64_t threads;
    std::uint64_t hardware;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {.threads = 8, .hardware = 4, .expected = 3},
      {.threads = 8, .hardware = 9, .expected = 8},
      {.threads = 8, .hardware = 8, .expected = 7},
      {.threads = 3, .hardware = 16, .expected = 3},
      {.threads = 8, .hardware = 1, .expected = 1},
      {.threads = 1, .hardware = 2, .expected = 1},
      {.threads = 0, .hardware = 8, .expected = 1},
      {.threads = 5, .hardware = 0, .expected = 1},
      {.threads = UINT64_MAX, .hardware = UINT64_MAX, .expected = UINT64_MAX - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mrvd::cpu_threads_beside_gpu(c.threads, c.hardware), c.expected)
        << c.threads << " on " << c.hardware;
  }
}

TEST(SoloGpu, LaneLineWithAndWithoutATemperature) {
  EXPECT_EQ(mrvd::gpu_lane_line("Radeon RX 7900", 61.2f, 85.0f),
            "GPU lane: KawPow on Radeon RX 7900 (61 C now; it pauses at 85 C)\n");
  // Exact halves go to the even degree.
  EXPECT_EQ(mrvd::gpu_lane_line("G", 64.5f, 84.5f), "GPU lane: KawPow on G (64 C now; it pauses at 84 C)\n");
  EXPECT_EQ(mrvd::gpu_lane_line("G", 65.5f, 85.5f), "GPU lane: KawPow on G (66 C now; it pauses at 86 C)\n");
  EXPECT_EQ(mrvd::gpu_lane_line("GeForce RTX 4090", std::nullopt, 85.0f),
            "GPU lane: KawPow on GeForce RTX 4090 (its driver doesn't report its temperature; watch it "
            "yourself)\n");
}

TEST(SoloGpu, OpenErrorLinePointsAtTheGpuList) {
  EXPECT_EQ(mrvd::gpu_open_error_line(7, GpuError{"no OpenCL GPU number 7"}),
            "error: GPU 7 can't mine: no OpenCL GPU number 7 (see `mrvd-miner gpus`)\n");
}

// A lane that never finds anything and counts what is asked of it.
class QuietLane final : public GpuLane {
 public:
  std::string name() override { return "Quiet GPU"; }
  std::optional<float> temperature() override {
    ++temperature_reads;
    return reading;
  }
  std::uint64_t nonces_per_call() override { return 16; }
  std::optional<std::uint64_t> device_memory() override { return std::nullopt; }
  GpuSearchOutcome search(const mrvd::Hash256&, std::uint64_t, const mrvd::U256&, std::uint64_t,
                          std::uint64_t) override {
    ++searches;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {GpuSearchOutcome::NotFound{}};
  }

  std::optional<float> reading;
  std::atomic<int> temperature_reads{0};
  std::atomic<int> searches{0};
};

struct Started {
  std::string out;
  mrvd::EngineStatus status;
};

Started start_lane(LogFormat format, const std::shared_ptr<QuietLane>& lane, const TestNode& node) {
  mrvd::MinerSettings settings;
  settings.threads = 6;
  settings.pause_on_battery = false;
  ::testing::internal::CaptureStdout();
  auto engine = mrvd::start_gpu_lane(90.0f, format, mrvd::rpc_client_new(node.url(), "t", "rmrvd"),
                                     mrvd::system_sensors_new(), settings, lane);
  Started s;
  s.out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(TestNode::wait_until([&] { return lane->searches.load() > 0; })) << "the engine never searched";
  s.status = mrvd::engine_status(*engine);
  mrvd::engine_stop_and_join(*engine);
  return s;
}

TEST(SoloGpu, StartPrintsTheLaneLineInTextOnlyAndRunsOneGpuWorker) {
  TestNode node;
  auto lane = std::make_shared<QuietLane>();
  lane->reading = 70.4f;
  const Started text = start_lane(LogFormat::Text, lane, node);
  EXPECT_EQ(text.out, "GPU lane: KawPow on Quiet GPU (70 C now; it pauses at 90 C)\n");
  EXPECT_EQ(text.status.lane_name, "Quiet GPU");
  EXPECT_EQ(text.status.threads, 1u);
  EXPECT_EQ(text.status.algorithm, 3);

  auto json_lane = std::make_shared<QuietLane>();
  const Started json = start_lane(LogFormat::Json, json_lane, node);
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.status.lane_name, "Quiet GPU");
}

TEST(SoloGpu, RunWhoseLaneCannotOpenEndsBeforeTheBannerWithExitCode2) {
  TestNode node;
  mrvd::SoloArgs args;
  args.address = regtest_address();
  args.network = "regtest";
  args.rpc_url = node.url();
  args.rpc_token = "t";
  args.gpu = 3;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  const mrvd::GpuLaneOpener refuse = [&](std::uint64_t gpu, std::uint64_t nonces) {
    asked.emplace_back(gpu, nonces);
    return std::expected<std::shared_ptr<GpuLane>, GpuError>(std::unexpect,
                                                             GpuError{"OpenCL: CL_OUT_OF_RESOURCES"});
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto outcome = mrvd::run_solo(args, {"solo"}, refuse);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "error: GPU 3 can't mine: OpenCL: CL_OUT_OF_RESOURCES (see `mrvd-miner gpus`)\n");
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 4'194'304}}));
  EXPECT_EQ(node.request_count("getblocktemplate"), 0u);
}

}  // namespace
