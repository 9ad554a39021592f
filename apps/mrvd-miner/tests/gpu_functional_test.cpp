// ctest-labels: functional gpu
// The program on a machine whose OpenCL offers a GPU: the test driver shows
// pocl's processor device as one, so the real binary finds GPU 0.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/opencl.hpp"
#include "mrvd/testing/fake_gpu.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/temp_folder.hpp"

namespace {

using mrvd::testing::miner_binary;
using mrvd::testing::ProcessOptions;
using mrvd::testing::run_process;
using mrvd::testing::TempFolder;

// pocl's processor device as this process sees it through the system's own
// driver list, where it is a CPU-type device.
struct PoclDevice {
  std::string name;
  std::string vendor;
  cl_ulong memory = 0;
};

std::string info_text(const mrvd::OpenClApi& api, cl_device_id device, cl_device_info what) {
  std::size_t size = 0;
  if (api.get_device_info(device, what, 0, nullptr, &size) != CL_SUCCESS) return {};
  std::string text(size, '\0');
  if (api.get_device_info(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  return mrvd::opencl_info_text(text);
}

std::optional<PoclDevice> pocl_device() {
  const mrvd::OpenClApi* api = mrvd::load_opencl_once();
  if (api == nullptr) return std::nullopt;
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  if (api->get_platform_ids(1, &platform, nullptr) != CL_SUCCESS ||
      api->get_device_ids(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS) {
    return std::nullopt;
  }
  PoclDevice d{.name = info_text(*api, device, CL_DEVICE_NAME), .vendor = info_text(*api, device, CL_DEVICE_VENDOR)};
  if (api->get_device_info(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof d.memory, &d.memory, nullptr) != CL_SUCCESS) {
    return std::nullopt;
  }
  return d;
}

class GpuProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mrvd::testing::pocl_installed()) GTEST_SKIP() << "pocl is not installed";
    options_.cwd = dir_.path();
    options_.env = mrvd::testing::fake_gpu_environment(dir_.path() / "pocl-cache");
  }

  TempFolder dir_;
  ProcessOptions options_;
};

TEST_F(GpuProgram, GpusListsPoclsDeviceAsGpu0) {
  const auto device = pocl_device();
  ASSERT_TRUE(device) << "pocl offers no processor device";
  const auto r = run_process(miner_binary(), {"gpus"}, options_);
  EXPECT_EQ(r.out, "0: " + device->name + " (" + device->vendor + "), " + std::to_string(device->memory >> 20) +
                       " MB\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
