// ctest-labels: posix
#include "mrvd/miner/system_sensors.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "mrvd/testing/temp_folder.hpp"

namespace mrvd {
namespace {

namespace fs = std::filesystem;

// Builds a small copy of the sys and proc trees in a temporary folder and points SystemSensors at
// it, so the readings come from files the tests write and not from the machine.
class SensorTree : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& content) {
    (void)tree_.write(relative, content);
  }
  // An empty status leaves the status file out, which gives a battery whose state can't be read.
  void battery(const std::string& name, const std::string& status) {
    write("sys/class/power_supply/" + name + "/type", "Battery\n");
    if (!status.empty()) write("sys/class/power_supply/" + name + "/status", status + "\n");
  }
  // The reading is text in thousandths of a degree: "78500" is expected back as 78.5. Being text,
  // it can also hold what is no number.
  void sensor(int chip, int index, const std::string& name, const std::string& label,
              const std::string& milli) {
    const std::string base = "sys/class/hwmon/hwmon" + std::to_string(chip) + "/";
    write(base + "name", name + "\n");
    write(base + "temp" + std::to_string(index) + "_label", label + "\n");
    write(base + "temp" + std::to_string(index) + "_input", milli + "\n");
  }
  // Each call builds a new object that sees the tree as it is now. A test that keeps one object
  // checks what carries over between calls.
  SystemSensors make() { return SystemSensors(SystemInfo(root_)); }

  mrvd::testing::TempFolder tree_;
  // Bound to tree_, so it has to be declared after it.
  const fs::path& root_ = tree_.path();
};

TEST_F(SensorTree, BatteryCodes) {
  EXPECT_EQ(make().on_battery(), 2) << "no power_supply folder";
  write("sys/class/power_supply/AC/type", "Mains\n");
  EXPECT_EQ(make().on_battery(), 2) << "no battery";
  battery("BAT0", "");  // unreadable state is skipped
  EXPECT_EQ(make().on_battery(), 2);
  battery("BAT1", "Charging");
  EXPECT_EQ(make().on_battery(), 0);
  // BAT1 still says Charging: one discharging battery is enough for 1.
  battery("BAT2", "Discharging");
  EXPECT_EQ(make().on_battery(), 1);
  write("sys/class/power_supply/BAT2/status", "Full\n");
  EXPECT_EQ(make().on_battery(), 0);
}

TEST_F(SensorTree, HottestProcessorReadingWins) {
  sensor(0, 1, "coretemp", "Package id 0", "71000");
  sensor(0, 2, "coretemp", "Core 3", "78500");
  // The hottest value in the tree, yet not a processor's, so 78.5 wins below.
  sensor(1, 1, "amdgpu", "edge", "90000");
  auto sensors = make();
  EXPECT_EQ(sensors.cpu_temperature(), 78.5F);
  // Readings refresh on every call; the list stays as first enumerated.
  write("sys/class/hwmon/hwmon0/temp1_input", "80250\n");
  // Hotter than the rest, but added after the first reading, so the kept list lacks it and 80.25
  // is expected.
  sensor(2, 1, "coretemp", "Core 9", "99000");
  EXPECT_EQ(sensors.cpu_temperature(), 80.25F);
}

TEST_F(SensorTree, NonPositiveOrUnreadableReadingsArePassedOver) {
  sensor(0, 1, "acpitz", "CPU", "0");
  EXPECT_EQ(make().cpu_temperature(), std::nullopt);
  write("sys/class/hwmon/hwmon0/temp1_input", "-3000\n");
  EXPECT_EQ(make().cpu_temperature(), std::nullopt);
  write("sys/class/hwmon/hwmon0/temp1_input", "nan\n");
  EXPECT_EQ(make().cpu_temperature(), std::nullopt);
  write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  auto sensors = make();
  EXPECT_EQ(sensors.cpu_temperature(), 45.0F);
  // The listed file is gone: no reading results, not the earlier 45.
  fs::remove(root_ / "sys/class/hwmon/hwmon0/temp1_input");
  EXPECT_EQ(sensors.cpu_temperature(), std::nullopt);
}

TEST_F(SensorTree, LabelTestIsOnLowerCase) {
  sensor(0, 1, "thing", "PACKAGE", "50000");
  sensor(1, 1, "thing",
         "pac\xE2\x84\xAA"
         "age",
         "60000");  // Kelvin sign lower-cases to k
  // Neither this chip name nor this label marks a processor, so 60 wins over 70. The same label
  // under k10temp counts.
  sensor(2, 1, "thing", "Tctl", "70000");
  EXPECT_EQ(make().cpu_temperature(), 60.0F);
  sensor(3, 1, "k10temp", "Tctl", "75000");
  EXPECT_EQ(make().cpu_temperature(), 75.0F);
}

TEST_F(SensorTree, AvailableMemoryZeroIsAbsent) {
  EXPECT_EQ(make().available_memory(), std::nullopt);
  write("proc/meminfo", "MemAvailable: 0 kB\n");
  EXPECT_EQ(make().available_memory(), std::nullopt);
  // 3 kB is 3 * 1024 = 3072 bytes.
  write("proc/meminfo", "MemAvailable: 3 kB\n");
  EXPECT_EQ(make().available_memory(), 3072U);
}

}  // namespace
}  // namespace mrvd
