/*
 * Reduces what a SystemInfo reports to a processor temperature, a battery code and a memory
 * figure. The constructor lists the temperature sensors once and marks those whose label names the
 * processor; later temperature calls re-read that same list, so a sensor that appears afterwards
 * is not picked up. A missing or useless reading comes back as an empty optional or, for the
 * battery, as 2.
 */
#include "mrvd/miner/system_sensors.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace mrvd {
namespace {

// The words looked for are ASCII, so of Unicode lower-casing only the
// mappings onto ASCII letters matter: A-Z, and the Kelvin sign onto k.
std::string lower_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (label.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      // The sign is three bytes long: two are skipped here and the loop's own increment skips the
      // third.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool names_processor(const std::string& label) {
  const std::string lower = lower_label(label);
  return lower.find("cpu") != std::string::npos || lower.find("core") != std::string::npos ||
         lower.find("package") != std::string::npos;
}

}  // namespace

SystemSensors::SystemSensors(SystemInfo info) : info_(std::move(info)) {
  for (auto& sensor : info_.temperature_sensors()) {
    Component component{std::move(sensor), 0.0F, false};
    // The label is taken from the component because the loop's sensor has already been moved from.
    component.counts = names_processor(component.sensor.label);
    component.temperature = info_.read_temperature(component.sensor).value_or(0.0F);
    components_.push_back(std::move(component));
  }
}

// One discharging battery settles the answer as 1. 0 needs at least one readable state and none
// discharging; 2 stands for no list, an empty one or no readable state.
std::uint8_t SystemSensors::on_battery() {
  const auto batteries = info_.batteries();
  if (!batteries) return 2;
  std::uint8_t result = 2;
  for (const auto& battery : *batteries) {
    const auto state = info_.battery_state(battery);
    if (!state) continue;
    if (*state == SystemInfo::BatteryState::Discharging) return 1;
    result = 0;
  }
  return result;
}

std::optional<float> SystemSensors::cpu_temperature() {
  const std::lock_guard lock(components_lock_);
  std::optional<float> hottest;
  for (auto& component : components_) {
    // A reading that fails now keeps nothing stale: it is passed over.
    component.temperature = info_.read_temperature(component.sensor).value_or(0.0F);
    if (!component.counts) continue;
    const float t = component.temperature;
    // A failed read was stored as 0, so this drops it along with NaN and infinities: readings of
    // 0, 54.5 and 61 give 61.
    if (!std::isfinite(t) || t <= 0.0F) continue;
    if (!hottest || t > *hottest) hottest = t;
  }
  return hottest;
}

std::optional<std::uint64_t> SystemSensors::available_memory() {
  const auto bytes = info_.available_memory();
  if (!bytes || *bytes == 0) return std::nullopt;
  return bytes;
}

std::shared_ptr<SystemSensors> system_sensors_new() {
  return system_sensors_new(SystemInfo{});
}

std::shared_ptr<SystemSensors> system_sensors_new(SystemInfo info) {
  return std::make_shared<SystemSensors>(std::move(info));
}

}  // namespace mrvd
