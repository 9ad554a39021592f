#include "mrvd/platform/system_info.hpp"

#include <windows.h>

#include <vector>

#include "mrvd/platform/power_status.hpp"

namespace mrvd {
namespace {

std::optional<PowerStatus> read_power_status() {
  SYSTEM_POWER_STATUS status{};
  if (GetSystemPowerStatus(&status) == 0) return std::nullopt;
  return PowerStatus{status.ACLineStatus, status.BatteryFlag};
}

}  // namespace

// Windows keeps no /sys tree; the root is kept only so the type reads the same.
SystemInfo::SystemInfo(std::filesystem::path root) : root_(std::move(root)) {}

// The system reports its batteries as one: a list of one, or none.
std::optional<std::vector<SystemInfo::Battery>> SystemInfo::batteries() const {
  const auto status = read_power_status();
  if (!status) return std::nullopt;
  if (!power_status_has_battery(*status)) return std::vector<Battery>{};
  return std::vector<Battery>{Battery{}};
}

std::optional<SystemInfo::BatteryState> SystemInfo::battery_state(const Battery&) const {
  const auto status = read_power_status();
  if (!status) return std::nullopt;
  return battery_state_from_power_status(*status);
}

// Windows' thermal-zone readings need administrator rights (WMI's
// MSAcpi_ThermalZoneTemperature), which a miner should never ask for; the
// processor's temperature is then simply not known.
std::vector<SystemInfo::TemperatureSensor> SystemInfo::temperature_sensors() const {
  return {};
}

std::optional<float> SystemInfo::read_temperature(const TemperatureSensor&) const {
  return std::nullopt;
}

std::optional<std::uint64_t> SystemInfo::available_memory() const {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return std::nullopt;
  return status.ullAvailPhys;
}

std::optional<std::uint64_t> SystemInfo::physical_cores() const {
  DWORD size = 0;
  if (GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size) != 0 ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(size);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size) == 0) return std::nullopt;
  std::uint64_t cores = 0;
  for (DWORD offset = 0; offset < size;) {
    const auto* entry =
        reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
    if (entry->Size == 0) break;
    if (entry->Relationship == RelationProcessorCore) ++cores;
    offset += entry->Size;
  }
  if (cores == 0) return std::nullopt;
  return cores;
}

std::optional<std::uint64_t> process_hardware_threads() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors == 0) return std::nullopt;
  return info.dwNumberOfProcessors;
}

}  // namespace mrvd
