// ctest-labels: slow bigmem
// Fast mode with the RandomX library itself: builds the 2 GB dataset.
#include <gtest/gtest.h>

#include <optional>

#include "mrvd/miner/randomx_benchmark.hpp"

namespace {

using namespace std::chrono_literals;

class NoReadings final : public mrvd::HostSensors {
 public:
  std::uint8_t on_battery() override { return 2; }
  std::optional<float> cpu_temperature() override { return std::nullopt; }
  std::optional<std::uint64_t> available_memory() override { return std::nullopt; }
};

TEST(RandomxBenchmarkLibrary, FastModeRunsOverTheDataset) {
  NoReadings sensors;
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
