// ctest-labels: tsan
// The process-wide guard raced by its first callers, alone in its program: it
// decides once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <latch>
#include <thread>
#include <vector>

#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/opencl.hpp"

namespace {

TEST(OpenClPathGuardRace, RacingFirstCallersShareOneDecisionAndOneLine) {
  ASSERT_EQ(setenv("OPENCL_DYLIB_PATH", "/opt/elsewhere/libOpenCL.so", 1), 0);
  constexpr int callers = 8;
  std::vector<int> listed(callers, -1);
  std::vector<int> allowed(callers, -1);
  ::testing::internal::CaptureStderr();
  {
    std::latch go(callers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        // Half start with a listing, half with the guard itself.
        if (i % 2 == 0) {
          listed[i] = static_cast<int>(mrvd::list_gpus().size());
          allowed[i] = mrvd::opencl_path_guard_once() ? 1 : 0;
        } else {
          allowed[i] = mrvd::opencl_path_guard_once() ? 1 : 0;
          listed[i] = static_cast<int>(mrvd::list_gpus().size());
        }
      });
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "GPU mining is off: OPENCL_DYLIB_PATH is set, and OpenCL is only loaded from System32; unset it "
            "to mine on the GPU\n");
  EXPECT_EQ(listed, std::vector<int>(callers, 0));
  EXPECT_EQ(allowed, std::vector<int>(callers, 0));
  EXPECT_EQ(mrvd::opencl_api(), nullptr);
}

}  // namespace
