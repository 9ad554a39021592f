/*
 * Turns the raw flag bytes of a power status into a battery state.
 */
#include "mrvd/platform/power_status.hpp"

namespace mrvd {
namespace {

constexpr std::uint8_t kCharging = 8;
constexpr std::uint8_t kCritical = 4;
constexpr std::uint8_t kNoBattery = 128;
constexpr std::uint8_t kUnknown = 255;
constexpr std::uint8_t kOffLine = 0;
constexpr std::uint8_t kOnLine = 1;

}  // namespace

// 255 has the no-battery bit set too (255 & 128 is 128), so it is tested first. Unknown counts as
// having a battery, though battery_state_from_power_status gives no state for it.
bool power_status_has_battery(const PowerStatus& status) {
  return status.battery_flag == kUnknown || (status.battery_flag & kNoBattery) == 0;
}

std::optional<SystemInfo::BatteryState> battery_state_from_power_status(const PowerStatus& status) {
  using State = SystemInfo::BatteryState;
  if (status.battery_flag == kUnknown || !power_status_has_battery(status)) return std::nullopt;
  // The order decides when bits are set together: 12 holds both 8 and 4 and gives Charging, while
  // 4 alone gives Empty even on line power.
  if ((status.battery_flag & kCharging) != 0) return State::Charging;
  if ((status.battery_flag & kCritical) != 0) return State::Empty;
  if (status.ac_line_status == kOffLine) return State::Discharging;
  if (status.ac_line_status == kOnLine) return State::Full;
  return State::Unknown;
}

}  // namespace mrvd
