#pragma once

// Header-only, so only the suites that include it need the miner library.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "mrvd/miner/interfaces.hpp"

namespace mrvd::testing {

// A host whose readings a test sets, before or while an engine reads them;
// every reading is counted. Default: on mains, no temperature, no memory figure.
class FakeSensors final : public HostSensors {
 public:
  struct Readings {
    std::uint8_t battery = 0;
    std::optional<float> temperature = std::nullopt;
    std::optional<std::uint64_t> memory = std::nullopt;
  };

  FakeSensors() = default;
  explicit FakeSensors(const Readings& readings)
      : battery(readings.battery), temperature(readings.temperature), memory(readings.memory) {}

  std::uint8_t on_battery() override {
    ++battery_calls;
    return battery.load();
  }
  std::optional<float> cpu_temperature() override {
    const std::lock_guard lock(lock_);
    ++temperature_calls;
    return temperature;
  }
  std::optional<std::uint64_t> available_memory() override {
    const std::lock_guard lock(lock_);
    ++memory_calls;
    return memory;
  }
  void set_temperature(std::optional<float> value) {
    const std::lock_guard lock(lock_);
    temperature = value;
  }

  std::atomic<std::uint8_t> battery{0};
  std::atomic<int> battery_calls{0};
  std::mutex lock_;
  std::optional<float> temperature;
  std::optional<std::uint64_t> memory;
  int temperature_calls = 0;
  int memory_calls = 0;
};

}  // namespace mrvd::testing
