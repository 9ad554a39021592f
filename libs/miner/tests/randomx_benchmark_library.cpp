// With the RandomX library itself.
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

TEST(RandomxBenchmarkLibrary, LightModeRunsOverTheCache) {
  NoReadings sensors;
  const auto result = mrvd::randomx_benchmark(2, 200ms, false, false, sensors);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->randomx_mode, mrvd::RandomxMode::LowMemory);
  EXPECT_FALSE(result->randomx_qualifier);
}

}  // namespace
