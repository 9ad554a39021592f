// ctest-labels: functional gpu
// The program on a machine whose OpenCL offers a GPU: the test driver shows
// pocl's processor device as one, so the real binary finds GPU 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/opencl.hpp"
#include "mrvd/testing/fake_gpu.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using mrvd::testing::miner_binary;
using mrvd::testing::NodeAnswer;
using mrvd::testing::Process;
using mrvd::testing::ProcessOptions;
using mrvd::testing::regtest_address;
using mrvd::testing::run_process;
using mrvd::testing::TempFolder;
using mrvd::testing::TestNode;
using namespace std::chrono_literals;

// pocl's processor device as this process sees it through the system's own
// driver list, where it is a CPU-type device.
struct PoclDevice {
  std::string name;
  std::string vendor;
  cl_ulong memory = 0;
};

// The size is asked for first with a null buffer, then the text is fetched into a string of
// exactly that size. Either call failing gives an empty string, so a caller can't tell a failed
// query from an empty answer. The size OpenCL reports counts the closing NUL, so the raw text goes
// through opencl_info_text before it is compared with anything.
std::string info_text(const mrvd::OpenClApi& api, cl_device_id device, cl_device_info what) {
  std::size_t size = 0;
  if (api.get_device_info(device, what, 0, nullptr, &size) != CL_SUCCESS) return {};
  std::string text(size, '\0');
  if (api.get_device_info(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  return mrvd::opencl_info_text(text);
}

// Looks only at the first platform and its first CPU-type device. Nothing comes back when the
// loader is absent, no such device exists or the memory query fails; a failed name or vendor query
// only leaves that string empty.
std::optional<PoclDevice> pocl_device() {
  const mrvd::OpenClApi* api = mrvd::load_opencl_once();
  if (api == nullptr) return std::nullopt;
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  // The platform is passed on only once the first call has succeeded, since the || stops at a
  // failure.
  if (api->get_platform_ids(1, &platform, nullptr) != CL_SUCCESS ||
      api->get_device_ids(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS) {
    return std::nullopt;
  }
  PoclDevice d{.name = info_text(*api, device, CL_DEVICE_NAME),
               .vendor = info_text(*api, device, CL_DEVICE_VENDOR)};
  if (api->get_device_info(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof d.memory, &d.memory, nullptr) !=
      CL_SUCCESS) {
    return std::nullopt;
  }
  return d;
}

// Each test runs the binary in its own folder, with pocl's cache below it, so runs share no files
// through the working directory.
class GpuProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, leaving options_ unfilled; the test body then doesn't
    // run.
    if (!mrvd::testing::pocl_installed()) GTEST_SKIP() << "pocl is not installed";
    options_.cwd = dir_.path();
    options_.env = mrvd::testing::fake_gpu_environment(dir_.path() / "pocl-cache");
  }

  TempFolder dir_;
  ProcessOptions options_;
};

// The expected line is built from what this process reads from OpenCL itself, so the test holds on
// whatever processor it runs on.
TEST_F(GpuProgram, GpusListsPoclsDeviceAsGpu0) {
  const auto device = pocl_device();
  ASSERT_TRUE(device) << "pocl offers no processor device";
  const auto r = run_process(miner_binary(), {"gpus"}, options_);
  // Shifting right by 20 gives whole mebibytes: 8,589,934,592 bytes become 8192.
  EXPECT_EQ(r.out, "0: " + device->name + " (" + device->vendor + "), " +
                       std::to_string(device->memory >> 20) + " MB\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// Only GPU 0 exists here, so 1 is the first number past the end. The two commands fail
// differently: bench has already announced the dataset build and exits with 1, while solo prints
// nothing to stdout and exits with 2.
TEST_F(GpuProgram, AGpuNumberPastTheListCannotMine) {
  const auto bench = run_process(miner_binary(), {"bench", "--gpu", "1", "--seconds", "1"}, options_);
  EXPECT_EQ(bench.out, "building KawPow's dataset on GPU 1 (about 1 GB)...\n");
  EXPECT_EQ(bench.err, "GPU 1 can't mine: no OpenCL GPU number 1\n");
  EXPECT_EQ(bench.exit_code, 1);

  TestNode node;
  auto options = options_;
  options.env["MRVD_ADDRESS"] = regtest_address();
  options.env["MRVD_RPC_TOKEN"] = "t";
  const auto solo = run_process(miner_binary(), {"solo", "--gpu", "1", "--rpc-url", node.url()}, options);
  EXPECT_EQ(solo.out, "");
  EXPECT_EQ(solo.err, "error: GPU 1 can't mine: no OpenCL GPU number 1 (see `mrvd-miner gpus`)\n");
  EXPECT_EQ(solo.exit_code, 2);
  // No template request at all means the GPU number is turned down before solo asks the node for
  // work.
  EXPECT_EQ(node.request_count("getblocktemplate"), 0u);
}

// The node hands out no work, so neither lane starts hashing (and the GPU
// builds no dataset); both lanes still report in every round.
class SoloOnGpu0 : public GpuProgram {
 protected:
  void SetUp() override {
    // This must come first: the base assigns the whole environment, so variables added earlier
    // would be lost.
    GpuProgram::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    // Queued well beyond what a short run asks for, so that repeated polling keeps meeting the
    // same error.
    for (int i = 0; i < 200; ++i)
      node_.push_answer(NodeAnswer::rpc_error("no work yet", 500, "getblocktemplate"));
    options_.env["MRVD_ADDRESS"] = regtest_address();
    options_.env["MRVD_RPC_TOKEN"] = "t";
  }

  // Both engines have asked for work at least once.
  bool both_asked() {
    return TestNode::wait_until([&] { return node_.request_count("getblocktemplate") >= 2; });
  }

  TestNode node_;
};

TEST_F(SoloOnGpu0, TextRunShowsTheConfiguredThreadsTheLaneLineAndBothLanes) {
  const auto device = pocl_device();
  ASSERT_TRUE(device);
  // The most threads the settings allow; the processor lane runs one fewer
  // than the hardware has.
  const std::uint64_t hardware = mrvd::hardware_thread_count();
  // With 8 hardware threads the heading says 16 while the processor lane's lines say 7. On a
  // single-thread machine max() keeps the lane at 1 instead of 0.
  const std::string configured = std::to_string(2 * hardware);
  const std::uint64_t cpu_threads = std::max<std::uint64_t>(1, hardware - 1);
  Process p(miner_binary(), {"solo", "--gpu", "0", "--threads", configured, "--rpc-url", node_.url()},
            options_);
  // The GPU line closes a round, so waiting for it ensures that at least one full round is in the
  // output before the stop.
  const auto gpu_line = p.wait_for_line("GPU " + device->name + " |", 40s);
  ASSERT_TRUE(gpu_line) << p.out() << p.err();
  ASSERT_TRUE(both_asked());
  // An interrupt is the ordinary way to end a run: exit code 0 and a closing "stopped after" line.
  p.signal(SIGINT);
  const auto r = p.wait(60s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Compared as literal text, because a device name may hold characters that mean something in a
  // regex.
  const std::string head = "mrvd-miner 0.2.4 | regtest | solo on " + node_.url() + " | " + configured +
                           " threads | 0% miner fee\n"
                           "GPU lane: KawPow on " +
                           device->name + " (its driver doesn't report its temperature; watch it yourself)\n";
  // This has to be fatal: substr below throws if the output is shorter than the heading.
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  // Each round: the processor lane, then the GPU lane with its own problem.
  const std::regex rounds(
      "(CPU \\| 0 H/s \\| " + std::to_string(cpu_threads) +
      " threads \\| blocks found: 0[^\n]*\n"
      "GPU [^\n|]+ \\| 0 H/s \\| blocks found: 0[^\n]*problem: [^\n]*no work yet[^\n]*\n)+"
      "stopped after [0-9]+ s \\| blocks found: 0 \\| 0 tries in total\n");
  // The match covers everything after the heading, so a stray line between or after the rounds
  // fails the test.
  EXPECT_TRUE(std::regex_match(r.out.substr(head.size()), rounds)) << r.out;
}

TEST_F(SoloOnGpu0, JsonRunHasNoLaneLine) {
  Process p(miner_binary(), {"solo", "--gpu", "0", "--log-format", "json", "--rpc-url", node_.url()},
            options_);
  // The run is stopped as soon as the requests have arrived, without waiting for a status round,
  // because the pattern below allows the stopped event and nothing else.
  ASSERT_TRUE(both_asked()) << p.err();
  p.signal(SIGINT);
  const auto r = p.wait(60s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(\{"blocks_found":0,"event":"stopped","seconds":[0-9]+,"total_hashes":0\}\n)")))
      << r.out;
}

}  // namespace
