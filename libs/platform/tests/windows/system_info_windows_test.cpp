/*
 * Runs SystemInfo on the real machine, so the checks are bounds and not exact values.
 */
#include <gtest/gtest.h>

#include "mrvd/platform/system_info.hpp"

namespace {

TEST(WindowsSystemInfo, ReadsMemoryCoresAndProcessorsAndNoTemperature) {
  const mrvd::SystemInfo info;
  const auto memory = info.available_memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(*memory, 0U);
  const auto cores = info.physical_cores();
  const auto threads = mrvd::process_hardware_threads();
  ASSERT_TRUE(cores.has_value());
  ASSERT_TRUE(threads.has_value());
  EXPECT_GE(*cores, 1U);
  // Each core carries at least one hardware thread.
  EXPECT_LE(*cores, *threads);
  // Thermal zones need administrator rights: no sensor, so no processor reading.
  EXPECT_TRUE(info.temperature_sensors().empty());
}

// Windows reports one combined power status for the whole system, so the list has at most one
// entry; without a battery it is empty, not nullopt.
TEST(WindowsSystemInfo, BatteriesAreTheSystemsOneOrNone) {
  const mrvd::SystemInfo info;
  const auto batteries = info.batteries();
  ASSERT_TRUE(batteries.has_value());
  EXPECT_LE(batteries->size(), 1U);
}

}  // namespace
