#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mrvd/miner/interfaces.hpp"
#include "mrvd/platform/system_info.hpp"

namespace mrvd {

// The host's battery, processor temperature and free memory. The temperature
// sensors are listed once, when the object is made; later calls only refresh
// their readings. Safe from several threads; cpu_temperature calls follow one
// another under the object's lock, the other two take no lock.
class SystemSensors final : public HostSensors {
 public:
  explicit SystemSensors(SystemInfo info);

  // 1 when a battery discharges, 0 when batteries were read and none does,
  // 2 when there is no battery or they cannot be listed.
  [[nodiscard]] std::uint8_t on_battery() override;
  // The hottest finite, positive reading of the sensors whose lower-cased
  // label holds "cpu", "core" or "package".
  [[nodiscard]] std::optional<float> cpu_temperature() override;
  // MemAvailable in bytes, read afresh; 0 reads as absent.
  [[nodiscard]] std::optional<std::uint64_t> available_memory() override;

 private:
  struct Component {
    SystemInfo::TemperatureSensor sensor;
    float temperature = 0.0F;
    bool counts = false;  // the label names the processor
  };

  SystemInfo info_;
  std::mutex components_lock_;
  std::vector<Component> components_;
};

// Sensors of this host ("/").
[[nodiscard]] std::shared_ptr<SystemSensors> system_sensors_new();
// Sensors read below another root folder (fixture trees in tests).
[[nodiscard]] std::shared_ptr<SystemSensors> system_sensors_new(SystemInfo info);

}  // namespace mrvd
