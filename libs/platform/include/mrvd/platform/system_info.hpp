#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mrvd {

// Readings of the host from /sys and /proc. Every path is taken below a root
// folder ("/" on a real host), so tests can run on a fixture tree. Nothing is
// cached: each call reads the files afresh. No call throws.
class SystemInfo {
 public:
  enum class BatteryState : std::uint8_t { Unknown, Charging, Discharging, Empty, Full };

  // One battery: its folder under sys/class/power_supply.
  struct Battery {
    std::filesystem::path folder;
  };

  // One temperature sensor: a label and the file that holds its reading in
  // millidegrees Celsius.
  struct TemperatureSensor {
    std::string label;
    std::filesystem::path input;
  };

  explicit SystemInfo(std::filesystem::path root = "/");

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // The system's batteries (power supplies of type "Battery" that power the
  // system, not a device's scope), in name order; absent when the list itself
  // cannot be read.
  [[nodiscard]] std::optional<std::vector<Battery>> batteries() const;
  // A battery's state from its "status" file; absent when it cannot be read.
  [[nodiscard]] std::optional<BatteryState> battery_state(const Battery& battery) const;

  // The temperature sensors of sys/class/hwmon, in folder order. A sensor's
  // label is the chip's name, a blank and the sensor's own label (or its file
  // stem when it has none); chips known to be processor sensors get "CPU " in
  // front, so that the label names what they measure.
  [[nodiscard]] std::vector<TemperatureSensor> temperature_sensors() const;
  // The current reading in degrees Celsius; absent when it cannot be read.
  [[nodiscard]] std::optional<float> read_temperature(const TemperatureSensor& sensor) const;

  // MemAvailable of proc/meminfo, in bytes; absent when missing.
  [[nodiscard]] std::optional<std::uint64_t> available_memory() const;

  // Distinct (package, core) pairs of the processors in
  // sys/devices/system/cpu; absent when the topology cannot be read.
  [[nodiscard]] std::optional<std::uint64_t> physical_cores() const;

 private:
  std::filesystem::path root_;
};

// The logical processors this process may run on (its CPU affinity), else
// the online processor count; absent when neither can be read.
[[nodiscard]] std::optional<std::uint64_t> process_hardware_threads();

}  // namespace mrvd
