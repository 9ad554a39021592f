#pragma once

#include <cstdint>
#include <optional>

#include "mrvd/platform/system_info.hpp"

namespace mrvd {

// Windows' system power status as GetSystemPowerStatus reports it.
struct PowerStatus {
  std::uint8_t ac_line_status = 255;  // 0 off line, 1 on line, 255 unknown
  std::uint8_t battery_flag = 255;    // 8 charging, 4 critical, 128 no battery, 255 unknown
};

// Whether the status names a system battery at all (flag 128 says there is none).
[[nodiscard]] bool power_status_has_battery(const PowerStatus& status);

// The battery's state: charging when the charging flag is set, else empty when
// the critical flag is, else discharging when off line power, else full on
// line power, else unknown. Absent when the flags could not be read (255), so
// the battery counts as one whose reading failed.
[[nodiscard]] std::optional<SystemInfo::BatteryState> battery_state_from_power_status(
    const PowerStatus& status);

}  // namespace mrvd
