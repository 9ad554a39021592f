// ctest-labels: posix
#include "mrvd/platform/system_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mrvd/testing/temp_folder.hpp"

namespace mrvd {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder that takes the place of the file system root, so SystemInfo
// reads the sys and proc files written here and not those of the machine.
class FixtureTree : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& content) {
    (void)tree_.write(relative, content);
  }

  mrvd::testing::TempFolder tree_;
  // Refers to the path inside tree_, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path& root_ = tree_.path();
};

// Three of the five supplies are listed. AC is no battery, and the hidpp one has scope Device, so
// it powers a peripheral. A missing scope file counts as the system's own, and a missing status
// file fails only the state, not the listing.
TEST_F(FixtureTree, ListsSystemBatteriesInNameOrderAndReadsTheirState) {
  write("sys/class/power_supply/AC/type", "Mains\n");
  write("sys/class/power_supply/BAT1/type", "Battery\n");
  write("sys/class/power_supply/BAT1/status", "Discharging\n");
  write("sys/class/power_supply/BAT0/type", "Battery\n");
  write("sys/class/power_supply/BAT0/status", "Charging\n");
  write("sys/class/power_supply/BAT0/scope", "System\n");
  write("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
  write("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
  write("sys/class/power_supply/hidpp_battery_0/status", "Discharging\n");
  write("sys/class/power_supply/BAT2/type", "Battery\n");  // no status file

  const SystemInfo info(root_);
  const auto batteries = info.batteries();
  ASSERT_TRUE(batteries.has_value());
  ASSERT_EQ(batteries->size(), 3U);
  EXPECT_EQ((*batteries)[0].folder.filename(), "BAT0");
  EXPECT_EQ(info.battery_state((*batteries)[0]), SystemInfo::BatteryState::Charging);
  EXPECT_EQ(info.battery_state((*batteries)[1]), SystemInfo::BatteryState::Discharging);
  EXPECT_EQ(info.battery_state((*batteries)[2]), std::nullopt);
}

TEST_F(FixtureTree, MapsEveryBatteryStatus) {
  const std::pair<std::string, SystemInfo::BatteryState> cases[] = {
      {"Full", SystemInfo::BatteryState::Full},
      {"Not charging", SystemInfo::BatteryState::Unknown},
      {"Unknown", SystemInfo::BatteryState::Unknown},
      {"Discharging", SystemInfo::BatteryState::Discharging},
  };
  const SystemInfo info(root_);
  for (const auto& [status, want] : cases) {
    // The same file is rewritten in each round under one SystemInfo, so a state remembered from an
    // earlier round would fail the check.
    write("sys/class/power_supply/BAT0/status", status + "\n");
    EXPECT_EQ(info.battery_state(SystemInfo::Battery{root_ / "sys/class/power_supply/BAT0"}), want) << status;
  }
}

// Without the folder the answer is nullopt, which callers can tell from an empty list of
// batteries.
TEST_F(FixtureTree, MissingPowerSupplyFolderIsNoList) {
  EXPECT_EQ(SystemInfo(root_).batteries(), std::nullopt);
}

// Numbers in names sort as numbers: hwmon2 comes before hwmon10, and temp2 before temp10. A label
// joins the chip name and the sensor's label, or temp1 when there is no label file; the k10temp
// sensor also gets a CPU prefix.
TEST_F(FixtureTree, LabelsTemperatureSensorsAndReadsMillidegrees) {
  write("sys/class/hwmon/hwmon10/name", "nvme\n");
  write("sys/class/hwmon/hwmon10/temp1_input", "41850\n");
  write("sys/class/hwmon/hwmon2/name", "coretemp\n");
  write("sys/class/hwmon/hwmon2/temp1_label", "Package id 0\n");
  write("sys/class/hwmon/hwmon2/temp1_input", "71000\n");
  write("sys/class/hwmon/hwmon2/temp10_label", "Core 8\n");
  write("sys/class/hwmon/hwmon2/temp10_input", "-500\n");
  write("sys/class/hwmon/hwmon2/temp2_label", "Core 0\n");
  write("sys/class/hwmon/hwmon2/temp2_input", "garbage\n");
  write("sys/class/hwmon/hwmon3/name", "k10temp\n");
  write("sys/class/hwmon/hwmon3/temp1_label", "Tctl\n");
  write("sys/class/hwmon/hwmon3/temp1_input", "78500\n");

  const SystemInfo info(root_);
  const auto sensors = info.temperature_sensors();
  ASSERT_EQ(sensors.size(), 5U);
  EXPECT_EQ(sensors[0].label, "coretemp Package id 0");
  EXPECT_EQ(sensors[1].label, "coretemp Core 0");
  EXPECT_EQ(sensors[2].label, "coretemp Core 8");
  EXPECT_EQ(sensors[3].label, "CPU k10temp Tctl");
  EXPECT_EQ(sensors[4].label, "nvme temp1");
  EXPECT_EQ(info.read_temperature(sensors[0]), 71.0F);
  // A sensor with unreadable content stays in the list, and only its reading fails.
  EXPECT_EQ(info.read_temperature(sensors[1]), std::nullopt);
  EXPECT_EQ(info.read_temperature(sensors[2]), -0.5F);
  EXPECT_EQ(info.read_temperature(sensors[3]), 78.5F);
  // 41.85 has no exact binary form, unlike 71, -0.5 and 78.5, so this reading is compared with a
  // small tolerance.
  EXPECT_FLOAT_EQ(*info.read_temperature(sensors[4]), 41.85F);

  // Listing finds the sensors once, but the temperature is read from the file at each call, so the
  // new value shows without a new list.
  write("sys/class/hwmon/hwmon3/temp1_input", "80000\n");
  EXPECT_EQ(info.read_temperature(sensors[3]), 80.0F);
}

// A missing file and a missing MemAvailable line both give nullopt; MemFree is no substitute. A
// reading of 0 kB is a valid zero. The file's kB are units of 1024 bytes, so 2916352 kB is
// 2986344448 bytes.
TEST_F(FixtureTree, ReadsMemAvailableInBytes) {
  const SystemInfo info(root_);
  EXPECT_EQ(info.available_memory(), std::nullopt);
  write("proc/meminfo",
        "MemTotal:       16318596 kB\nMemFree:         1000 kB\nMemAvailable:    2916352 kB\n");
  EXPECT_EQ(info.available_memory(), 2916352ULL * 1024);
  write("proc/meminfo", "MemTotal:       16318596 kB\nMemFree:         1000 kB\n");
  EXPECT_EQ(info.available_memory(), std::nullopt);
  write("proc/meminfo", "MemAvailable: 0 kB\n");
  EXPECT_EQ(info.available_memory(), 0U);
}

// A core is told by package and core id together. The five processors give (0,0), (0,1), (0,0),
// (0,1) and (1,0), which is three distinct cores. They have no online file, and that counts as
// online.
TEST_F(FixtureTree, CountsDistinctCoresOfOnlineProcessors) {
  // Two packages; package 0 has two cores with two threads each, package 1 one core.
  const int layout[][3] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}, {4, 1, 0}};
  for (const auto& [cpu, package, core] : layout) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    write(base + "physical_package_id", std::to_string(package) + "\n");
    write(base + "core_id", std::to_string(core) + "\n");
  }
  // An offline processor is left out; counted, its pair (1,7) would make four cores.
  write("sys/devices/system/cpu/cpu5/online", "0\n");
  write("sys/devices/system/cpu/cpu5/topology/physical_package_id", "1\n");
  write("sys/devices/system/cpu/cpu5/topology/core_id", "7\n");
  // This folder's name also begins with cpu but no number follows, so it must not be taken for a
  // processor.
  write("sys/devices/system/cpu/cpufreq/policy0/x", "");
  EXPECT_EQ(SystemInfo(root_).physical_cores(), 3U);
}

TEST_F(FixtureTree, CoresOnDifferentDiesOfOnePackageAreDistinct) {
  // One package of two dies whose core ids both start at 0; no die id counts as die 0.
  const int layout[][3] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}};
  for (const auto& [cpu, die, core] : layout) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    write(base + "physical_package_id", "0\n");
    write(base + "die_id", std::to_string(die) + "\n");
    write(base + "core_id", std::to_string(core) + "\n");
  }
  // With no die_id this is core 5 of die 0, the fifth distinct core. Without dies in the
  // comparison, only core ids 0, 1 and 5 would remain and the count would be three.
  write("sys/devices/system/cpu/cpu4/topology/physical_package_id", "0\n");
  write("sys/devices/system/cpu/cpu4/topology/core_id", "5\n");
  EXPECT_EQ(SystemInfo(root_).physical_cores(), 5U);
}

// The online list alone says nothing about which processors share a core, so no count is guessed
// from it.
TEST_F(FixtureTree, NoTopologyIsNoCoreCount) {
  write("sys/devices/system/cpu/online", "0-3\n");
  EXPECT_EQ(SystemInfo(root_).physical_cores(), std::nullopt);
}

TEST(ProcessHardwareThreads, ReportsAtLeastOne) {
  const auto threads = process_hardware_threads();
  ASSERT_TRUE(threads.has_value());
  EXPECT_GE(*threads, 1U);
}

}  // namespace
}  // namespace mrvd
