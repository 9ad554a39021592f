/*
 * Answers questions about the host, such as its batteries, temperatures, available memory and
 * cores, by reading small text files under sys and proc. The paths start at root_, so another
 * folder tree can stand in for the real one. batteries and temperature_sensors find the entries;
 * battery_state and read_temperature take those and read the current value at each call. An absent
 * optional means that a value could not be had, which keeps it apart from a real zero.
 * process_hardware_threads asks the system directly instead.
 */
#include "mrvd/platform/system_info.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

namespace mrvd {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  // sysfs attributes are small; a bound keeps a strange file from growing us.
  while (text.size() < (1U << 20)) {
    in.read(buffer.data(), buffer.size());
    // A short last block sets the fail bit, so gcount and not the stream's state says how much
    // arrived.
    const auto got = in.gcount();
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::string trim_line(std::string text) {
  const auto not_space = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  // base() points just past the last character to keep. Text of blanks alone is already empty by
  // now, and nothing is erased.
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  return trim_line(std::move(*text));
}

template <typename Int>
std::optional<Int> parse_int(std::string_view text) {
  Int value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text has to be a number: 12kB is refused, as is a value too large for Int.
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Sorted entries of a folder; absent when it cannot be listed.
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> entries;
  // A failed increment makes the iterator equal to end and stops the loop; the check after it then
  // drops the partial list.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    entries.push_back(it->path());
  }
  if (ec) return std::nullopt;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Orders names like hwmon2 before hwmon10 and temp2_input before temp10_input.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9';
    const bool db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      // Digit runs are compared as text, so long ones cannot overflow. Without leading zeros the
      // shorter run is the smaller number: for temp2_input and temp10_input, 2 has one digit and
      // 10 has two.
      const auto na = a.substr(i, ei - i);
      const auto nb = b.substr(j, ej - j);
      const auto sa = na.substr(std::min(na.find_first_not_of('0'), na.size()));
      const auto sb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
      if (sa.size() != sb.size()) return sa.size() < sb.size();
      if (sa != sb) return sa < sb;
      // Equal numbers, such as 02 and 2, let the comparison go on behind them.
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name has run out here; if the other has more, the shorter sorts first.
  return a.size() - i < b.size() - j;
}

bool is_processor_chip(const std::string& chip) {
  // Drivers whose sensors measure the processor but whose labels do not say so.
  return chip == "k10temp" || chip == "zenpower" || chip == "fam15h_power";
}

}  // namespace

SystemInfo::SystemInfo(fs::path root) : root_(std::move(root)) {}

// An empty list means that no battery was found, an absent one that the folder could not be
// listed.
std::optional<std::vector<SystemInfo::Battery>> SystemInfo::batteries() const {
  const auto entries = list_folder(root_ / "sys/class/power_supply");
  if (!entries) return std::nullopt;
  std::vector<Battery> found;
  for (const auto& entry : *entries) {
    // An absent value equals no string: an entry without a type is skipped here, while one without
    // a scope is kept below.
    if (read_attribute(entry / "type") != "Battery") continue;
    // A peripheral's battery (a mouse, a headset) says nothing about the host's power.
    if (read_attribute(entry / "scope") == "Device") continue;
    found.push_back(Battery{entry});
  }
  return found;
}

std::optional<SystemInfo::BatteryState> SystemInfo::battery_state(const Battery& battery) const {
  const auto status = read_attribute(battery.folder / "status");
  if (!status) return std::nullopt;
  if (*status == "Discharging") return BatteryState::Discharging;
  if (*status == "Charging") return BatteryState::Charging;
  if (*status == "Full") return BatteryState::Full;
  // "Not charging" (on line power, held below full) and "Unknown".
  return BatteryState::Unknown;
}

std::vector<SystemInfo::TemperatureSensor> SystemInfo::temperature_sensors() const {
  std::vector<TemperatureSensor> sensors;
  auto chips = list_folder(root_ / "sys/class/hwmon");
  if (!chips) return sensors;
  std::sort(chips->begin(), chips->end(),
            [](const fs::path& a, const fs::path& b) { return natural_less(a.filename(), b.filename()); });
  for (const auto& chip : *chips) {
    auto files = list_folder(chip);
    if (!files) continue;
    std::sort(files->begin(), files->end(),
              [](const fs::path& a, const fs::path& b) { return natural_less(a.filename(), b.filename()); });
    // A chip without a readable name goes by its folder, such as hwmon0.
    const std::string chip_name = read_attribute(chip / "name").value_or(chip.filename().string());
    const std::string prefix = is_processor_chip(chip_name) ? "CPU " : "";
    for (const auto& file : *files) {
      const std::string name = file.filename().string();
      constexpr std::string_view suffix = "_input";
      if (!name.starts_with("temp") || name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      // temp1_input gives the stem temp1, whose label is in temp1_label. A k10temp chip with the
      // label Tctl is listed as "CPU k10temp Tctl"; without a label file the stem takes its place.
      const std::string stem = name.substr(0, name.size() - suffix.size());
      const std::string own_label = read_attribute(chip / (stem + "_label")).value_or(stem);
      sensors.push_back(TemperatureSensor{prefix + chip_name + " " + own_label, file});
    }
  }
  return sensors;
}

std::optional<float> SystemInfo::read_temperature(const TemperatureSensor& sensor) const {
  const auto text = read_attribute(sensor.input);
  if (!text) return std::nullopt;
  const auto millidegrees = parse_int<std::int64_t>(*text);
  if (!millidegrees) return std::nullopt;
  // The file counts in thousandths of a degree Celsius: 45500 gives 45.5.
  return static_cast<float>(static_cast<double>(*millidegrees) / 1000.0);
}

std::optional<std::uint64_t> SystemInfo::available_memory() const {
  const auto text = read_small_file(root_ / "proc/meminfo");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    constexpr std::string_view key = "MemAvailable:";
    if (!line.starts_with(key)) continue;
    std::istringstream fields(line.substr(key.size()));
    std::string number;
    std::string unit;
    // Extraction skips the padding before the number and leaves unit empty if the line has none.
    fields >> number >> unit;
    const auto value = parse_int<std::uint64_t>(number);
    if (!value) return std::nullopt;
    if (unit.empty()) return *value;
    if (unit != "kB") return std::nullopt;
    // The product would wrap around, so the result stays at the maximum. Below that, 2048 kB gives
    // 2097152 bytes.
    if (*value > UINT64_MAX / 1024) return UINT64_MAX;
    return *value * 1024;
  }
  return std::nullopt;
}

// Counts cores rather than logical processors: four processors with core ids 0, 1, 0, 1 in one
// package give 2, as the set drops repeats.
std::optional<std::uint64_t> SystemInfo::physical_cores() const {
  const auto entries = list_folder(root_ / "sys/devices/system/cpu");
  if (!entries) return std::nullopt;
  // Core ids repeat on every die of a multi-die package, so the die is part of
  // a core's identity where the kernel reports one.
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cores;
  for (const auto& entry : *entries) {
    const std::string name = entry.filename().string();
    // Lets cpu0 and cpu12 through but not neighbours such as cpufreq and cpuidle.
    if (name.size() <= 3 || !name.starts_with("cpu") ||
        !parse_int<unsigned>(std::string_view(name).substr(3))) {
      continue;
    }
    // An offline processor has no topology to count.
    if (read_attribute(entry / "online") == "0") continue;
    const auto package = read_attribute(entry / "topology/physical_package_id");
    const auto core = read_attribute(entry / "topology/core_id");
    if (!package || !core) continue;
    const auto p = parse_int<std::int64_t>(*package);
    const auto c = parse_int<std::int64_t>(*core);
    if (!p || !c) continue;
    // Without a readable die_id the number stays 0, and package and core alone tell the cores
    // apart.
    std::int64_t die_number = 0;
    if (const auto die = read_attribute(entry / "topology/die_id")) {
      if (const auto d = parse_int<std::int64_t>(*die)) die_number = *d;
    }
    cores.emplace(*p, die_number, *c);
  }
  // No readable topology is reported as unknown, not as zero cores.
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

// Prefers the processors the calling thread may run on, which taskset or a cpuset can make fewer
// than the machine has.
std::optional<std::uint64_t> process_hardware_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint64_t>(count);
  }
  // Reached when the affinity call fails, for example because the kernel's mask is larger than
  // cpu_set_t.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::uint64_t>(online);
  return std::nullopt;
}

}  // namespace mrvd
