// Against the machine's real OpenCL runtime (Debian's pocl offers the processor
// as a CPU-type device).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/opencl.hpp"

namespace {

// Skipping in SetUp keeps the test body from running, so the tests only see api_ after the guard
// has allowed OpenCL.
class OpenClRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first, because the guard refuses whenever this variable is set and the skip message
    // would then give the wrong reason.
    if (getenv("OPENCL_DYLIB_PATH") != nullptr) {
      GTEST_SKIP() << "OPENCL_DYLIB_PATH is set";
    }
    if (!mrvd::opencl_path_guard_once()) {
      GTEST_SKIP() << "no OpenCL library in the system folders";
    }
    api_ = mrvd::opencl_api();
  }

  // Devices of one type over every platform, asked directly through the table.
  std::size_t count_devices(cl_device_type type) const {
    // The usual two-step query: the first call gets only the count, the second fills a buffer of
    // that size.
    cl_uint platforms = 0;
    EXPECT_EQ(api_->get_platform_ids(0, nullptr, &platforms), CL_SUCCESS);
    std::vector<cl_platform_id> ids(platforms);
    EXPECT_EQ(api_->get_platform_ids(platforms, ids.data(), nullptr), CL_SUCCESS);
    std::size_t total = 0;
    for (cl_platform_id platform : ids) {
      cl_uint n = 0;
      // A platform with no device of this type answers CL_DEVICE_NOT_FOUND instead of a count of
      // zero; it adds nothing to the total.
      const cl_int status = api_->get_device_ids(platform, type, 0, nullptr, &n);
      EXPECT_TRUE(status == CL_SUCCESS || status == CL_DEVICE_NOT_FOUND) << status;
      total += status == CL_SUCCESS ? n : 0;
    }
    return total;
  }

  const mrvd::OpenClApi* api_ = nullptr;
};

TEST_F(OpenClRuntime, EveryEntryPointIsBound) {
  ASSERT_NE(api_, nullptr);
  EXPECT_NE(api_->get_platform_ids, nullptr);
  EXPECT_NE(api_->get_device_ids, nullptr);
  EXPECT_NE(api_->get_device_info, nullptr);
  // Both ways of getting the table must give the same pointer, not a second copy.
  EXPECT_EQ(api_, mrvd::load_opencl_once());
}

TEST_F(OpenClRuntime, ListsGpuTypeDevicesOnlyNeverTheProcessor) {
  const std::size_t cpus = count_devices(CL_DEVICE_TYPE_CPU);
  const std::size_t gpus = count_devices(CL_DEVICE_TYPE_GPU);
  // Without a processor device the test couldn't show that such devices are left out.
  if (cpus == 0) {
    GTEST_SKIP() << "the runtime offers no processor device";
  }
  const auto listed = mrvd::list_gpus();
  EXPECT_EQ(listed.size(), gpus);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Indexes run on across platforms, matching the position in the list.
    EXPECT_EQ(listed[i].index, i);
  }
}

}  // namespace
