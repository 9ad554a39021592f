// ctest-labels(RandomxBenchmarkLibrary.FastModeRunsOverTheDataset): slow bigmem
// With the RandomX library itself; fast mode builds the 2 GB dataset.
#include <gtest/gtest.h>

#include <optional>

#include "mrvd/miner/randomx_benchmark.hpp"
#include "mrvd/testing/fake_sensors.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RandomxBenchmarkLibrary, LightModeRunsOverTheCache) {
  mrvd::testing::FakeSensors sensors({.battery = 2});
  const auto result = mrvd::randomx_benchmark(2, 200ms, false, false, sensors);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->randomx_mode, mrvd::RandomxMode::LowMemory);
  EXPECT_FALSE(result->randomx_qualifier);
}

TEST(RandomxBenchmarkLibrary, FastModeRunsOverTheDataset) {
  mrvd::testing::FakeSensors sensors({.battery = 2});
  const auto result = mrvd::randomx_benchmark(4, 500ms, true, false, sensors);
  ASSERT_TRUE(result.has_value()) << result.error();
  if (result->randomx_mode == mrvd::RandomxMode::LowMemory) {
    // The dataset allocation was refused: the benchmark says so and goes on.
    EXPECT_TRUE(result->randomx_qualifier);
    GTEST_SKIP() << "no memory for the 2 GB dataset";
  }
  EXPECT_EQ(result->randomx_mode, mrvd::RandomxMode::Fast);
  EXPECT_FALSE(result->randomx_qualifier);  // large pages were not asked for
}

}  // namespace
