// The process-wide guard, alone in its program: it decides once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/opencl.hpp"

namespace {

TEST(OpenClPathGuard, EmptyVariableTurnsGpuMiningOffOnceForTheWholeRun) {
  ASSERT_EQ(setenv("OPENCL_DYLIB_PATH", "", 1), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(mrvd::list_gpus().empty());
  EXPECT_FALSE(mrvd::opencl_path_guard_once());
  // Clearing the variable later changes nothing, and nothing more is printed.
  ASSERT_EQ(unsetenv("OPENCL_DYLIB_PATH"), 0);
  EXPECT_TRUE(mrvd::list_gpus().empty());
  EXPECT_FALSE(mrvd::opencl_path_guard_once());
  EXPECT_EQ(mrvd::opencl_api(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "GPU mining is off: OPENCL_DYLIB_PATH is set, and OpenCL is only loaded from System32; unset it "
            "to mine "
            "on the GPU\n");
}

}  // namespace
