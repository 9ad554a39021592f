/*
 * Reads GPU temperatures in degrees Celsius through the vendors' own libraries, NVML and ADL,
 * which are loaded at run time. GpuTemperatureReader picks the library by sensor kind, loads it on
 * first use and queries it under that vendor's mutex. Cards are found by PCI bus number: NVML is
 * asked with a bus ID text, while for ADL a bus map is built once at load time. Failures at any
 * step come back as no value, and a library that did not load is not tried again.
 */
#include "mrvd/miner/gpu_temperature.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "mrvd/platform/library.hpp"

namespace mrvd {

namespace {

// The vendors' entry points as their published headers declare them; every
// one gives 0 on success.
using NvmlInitFn = int (*)();
using NvmlDeviceHandle = void*;
using NvmlGetHandleByPciBusIdFn = int (*)(const char* pci_bus_id, NvmlDeviceHandle* device);
using NvmlGetTemperatureFn = int (*)(NvmlDeviceHandle device, int sensor, unsigned int* celsius);

using AdlContext = void*;
using AdlAllocFn = void* (*)(int);
using AdlMainControlCreateFn = int (*)(AdlAllocFn alloc, int connected_only, AdlContext* context);
using AdlNumberOfAdaptersFn = int (*)(AdlContext context, int* count);
using AdlAdapterInfoFn = int (*)(AdlContext context, void* records, int byte_count);
using AdlQueryPmLogFn = int (*)(AdlContext context, int adapter_index, void* output);

constexpr int nvml_success = 0;
constexpr int nvml_sensor_gpu_die = 0;
constexpr int adl_ok = 0;
constexpr int adl_connected_adapters_only = 1;

// ADL's structures are handled as raw bytes here, so these are byte offsets into one adapter
// record and into the sensor output.
constexpr std::size_t adl_info_adapter_index_offset = 4;
constexpr std::size_t adl_info_bus_number_offset = 264;
constexpr std::size_t adl_pmlog_sensor_count = 256;
constexpr std::size_t adl_pmlog_entries_offset = 4;
constexpr std::size_t adl_pmlog_edge_sensor = 8;
constexpr std::size_t adl_pmlog_hotspot_sensor = 27;

// The cast is unchecked, so Fn must match the real signature exactly. Callers test the result for
// null before calling it.
template <typename Fn>
Fn entry_point(const LoadedLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.symbol(name));
}

std::int32_t read_i32(const unsigned char* at) {
  // Copying the bytes avoids a misaligned or wrongly typed read, as the fields lie inside plain
  // byte buffers.
  std::int32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void write_i32(unsigned char* at, std::int32_t value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

// NVML loaded and initialised.
class Nvml {
 public:
  explicit Nvml(LoadedLibrary library) : library_(std::move(library)) {}

  [[nodiscard]] static std::unique_ptr<Nvml> load(const GpuLibraryFolders& folders) {
    auto library = load_library_from_folders(nvml_library_name, folders.system);
    // The extra folder is tried only after the system folders give nothing, and an empty path
    // turns it off.
    if (!library && !folders.nvml_fallback.empty()) {
      const std::array<std::filesystem::path, 1> fallback = {folders.nvml_fallback};
      library = load_library_from_folders(nvml_library_name, fallback);
    }
    if (!library) {
      return nullptr;
    }
    // A missing entry point or a failed start lets `library` unload it.
    const auto init = entry_point<NvmlInitFn>(*library, "nvmlInit_v2");
    if (init == nullptr || init() != nvml_success) {
      return nullptr;
    }
    // Reached only once initialisation has succeeded, so the early returns above can still unload
    // the library.
    library->keep_loaded();
    return std::make_unique<Nvml>(std::move(*library));
  }

  // The device handle and entry points are looked up afresh on each read, so no handle is kept
  // between calls.
  [[nodiscard]] std::optional<float> temperature(std::uint32_t bus) const {
    const auto get_handle =
        entry_point<NvmlGetHandleByPciBusIdFn>(library_, "nvmlDeviceGetHandleByPciBusId_v2");
    if (get_handle == nullptr) {
      return std::nullopt;
    }
    const std::string bus_id = nvml_pci_bus_id(bus);
    NvmlDeviceHandle device = nullptr;
    if (get_handle(bus_id.c_str(), &device) != nvml_success) {
      return std::nullopt;
    }
    const auto get_temperature = entry_point<NvmlGetTemperatureFn>(library_, "nvmlDeviceGetTemperature");
    if (get_temperature == nullptr) {
      return std::nullopt;
    }
    unsigned int celsius = 0;
    if (get_temperature(device, nvml_sensor_gpu_die, &celsius) != nvml_success) {
      return std::nullopt;
    }
    return static_cast<float>(celsius);
  }

 private:
  LoadedLibrary library_;
};

// ADL loaded, its context made, and its adapters mapped by PCI bus.
class Adl {
 public:
  struct BusAdapter {
    std::int32_t bus;
    std::int32_t adapter_index;
  };

  // The context must come from this same library, because later queries hand it back to functions
  // found there.
  Adl(LoadedLibrary library, AdlContext context, std::vector<BusAdapter> bus_map)
      : library_(std::move(library)), context_(context), bus_map_(std::move(bus_map)) {}

  [[nodiscard]] static std::unique_ptr<Adl> load(const GpuLibraryFolders& folders) {
    // Failures below return early and let `library` unload it.
    auto library = load_library_from_folders(adl_library_name, folders.system);
    if (!library) {
      return nullptr;
    }
    AdlContext context = nullptr;
    const auto create = entry_point<AdlMainControlCreateFn>(*library, "ADL2_Main_Control_Create");
    // ADL calls the callback when it needs memory for data it hands over. The context has to exist
    // before the adapter calls below can be made.
    if (create == nullptr || create(&adl_alloc_callback, adl_connected_adapters_only, &context) != adl_ok) {
      return nullptr;
    }
    int count = 0;
    const auto number_of = entry_point<AdlNumberOfAdaptersFn>(*library, "ADL2_Adapter_NumberOfAdapters_Get");
    // Having no adapters counts as a failed load, since there would be no bus to look up.
    if (number_of == nullptr || number_of(context, &count) != adl_ok || count < 1) {
      return nullptr;
    }
    // The cap bounds the record buffer and its byte count, which is passed to ADL as an int.
    const int n = std::min(count, adl_max_adapters);
    const auto adapter_info = entry_point<AdlAdapterInfoFn>(*library, "ADL2_Adapter_AdapterInfo_Get");
    if (adapter_info == nullptr) {
      return nullptr;
    }
    std::vector<unsigned char> records(static_cast<std::size_t>(n) * adl_adapter_info_size, 0);
    if (adapter_info(context, records.data(), static_cast<int>(records.size())) != adl_ok) {
      return nullptr;
    }
    library->keep_loaded();
    // The buses are mapped once here, so a later read needs only a lookup and one sensor query.
    return std::make_unique<Adl>(std::move(*library), context, bus_map_of(records));
  }

  [[nodiscard]] std::optional<float> temperature(std::uint32_t bus) const {
    const auto adapter = adapter_on(bus);
    if (!adapter) {
      return std::nullopt;
    }
    const auto query = entry_point<AdlQueryPmLogFn>(library_, "ADL2_New_QueryPMLogData_Get");
    if (query == nullptr) {
      return std::nullopt;
    }
    std::array<unsigned char, adl_pmlog_output_size> output{};
    // The structure's first four bytes carry its own size and are filled in before the call; the
    // rest starts as zeros.
    write_i32(output.data(), static_cast<std::int32_t>(adl_pmlog_output_size));
    if (query(context_, *adapter, output.data()) != adl_ok) {
      return std::nullopt;
    }
    // The edge sensor is preferred and the hotspot is the fallback. If edge is unsupported and
    // hotspot reads 71, the result is 71.
    for (const std::size_t sensor : {adl_pmlog_edge_sensor, adl_pmlog_hotspot_sensor}) {
      // An entry is eight bytes, a supported flag followed by the value, so sensor 8 starts at 4 +
      // 64 = 68 and sensor 27 at 4 + 216 = 220.
      const unsigned char* entry = output.data() + adl_pmlog_entries_offset + sensor * 8;
      const std::int32_t supported = read_i32(entry);
      const std::int32_t value = read_i32(entry + 4);
      if (supported != 0 && value > 0) {
        return static_cast<float>(value);
      }
    }
    return std::nullopt;
  }

 private:
  // Proves that the header and 256 entries, 4 + 2048 = 2052 bytes, fill the output buffer exactly,
  // which keeps the sensor offsets in bounds.
  static_assert(adl_pmlog_entries_offset + adl_pmlog_sensor_count * 8 == adl_pmlog_output_size);

  // In record order, one pair per bus: the first adapter seen on a bus wins,
  // and records with a negative bus are left out.
  static std::vector<BusAdapter> bus_map_of(std::span<const unsigned char> records) {
    std::vector<BusAdapter> map;
    // The condition admits whole records only, so a partial one at the end would be skipped.
    for (std::size_t at = 0; at + adl_adapter_info_size <= records.size(); at += adl_adapter_info_size) {
      const std::int32_t bus = read_i32(records.data() + at + adl_info_bus_number_offset);
      const std::int32_t index = read_i32(records.data() + at + adl_info_adapter_index_offset);
      const bool seen = std::ranges::any_of(map, [bus](const BusAdapter& pair) { return pair.bus == bus; });
      // Records with bus and index (3, 0), (3, 1), (5, 2) give the pairs (3, 0) and (5, 2).
      if (bus >= 0 && !seen) {
        map.push_back({bus, index});
      }
    }
    return map;
  }

  [[nodiscard]] std::optional<std::int32_t> adapter_on(std::uint32_t bus) const {
    // A larger number would turn negative in the cast below, and the map holds no negative bus.
    if (bus > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::nullopt;
    }
    const auto found = std::ranges::find(bus_map_, static_cast<std::int32_t>(bus), &BusAdapter::bus);
    if (found == bus_map_.end()) {
      return std::nullopt;
    }
    return found->adapter_index;
  }

  LoadedLibrary library_;
  AdlContext context_;
  std::vector<BusAdapter> bus_map_;
};

// Bus 10 gives 00000000:0A:00.0. Domain, device and function are fixed at zero, so only the bus
// tells cards apart.
std::string nvml_pci_bus_id(std::uint32_t bus) {
  return fmt::format("00000000:{:02X}:00.0", bus);
}

void* adl_alloc_callback(int count) {
  // A count of zero or less still gets one byte. The memory is zeroed and has to be released with
  // free.
  return std::calloc(static_cast<std::size_t>(std::max(count, 1)), 1);
}

GpuLibraryFolders system_gpu_library_folders() {
  const auto system = system_library_folders();
  return {.system = {system.begin(), system.end()},
          .nvml_fallback = std::filesystem::path(nvml_driver_folder)};
}

GpuTemperatureReader::GpuTemperatureReader(GpuLibraryFolders folders) : folders_(std::move(folders)) {}

// Defined here because destroying the owned Nvml and Adl objects needs their full definitions.
GpuTemperatureReader::~GpuTemperatureReader() = default;

bool GpuTemperatureReader::load_nvml_once() {
  // Threads arriving during the first load wait for it. A null result also completes the call, so
  // a failed load is remembered for the reader's lifetime.
  std::call_once(nvml_once_, [this] { nvml_ = Nvml::load(folders_); });
  return nvml_ != nullptr;
}

bool GpuTemperatureReader::load_adl_once() {
  std::call_once(adl_once_, [this] { adl_ = Adl::load(folders_); });
  return adl_ != nullptr;
}

std::optional<float> GpuTemperatureReader::read(GpuSensor::Kind kind, std::uint32_t bus) {
  switch (kind) {
    case GpuSensor::Kind::Nvidia: {
      if (!load_nvml_once()) {
        return std::nullopt;
      }
      // Loading is already over, so the lock covers just the query. Each vendor has its own mutex,
      // and a slow NVML call does not hold up an ADL one.
      const std::lock_guard lock(nvml_mutex_);
      return nvml_->temperature(bus);
    }
    case GpuSensor::Kind::Amd: {
      if (!load_adl_once()) {
        return std::nullopt;
      }
      const std::lock_guard lock(adl_mutex_);
      return adl_->temperature(bus);
    }
    case GpuSensor::Kind::None:
      break;
  }
  return std::nullopt;
}

// All callers share one reader, so each library is loaded at most once through here. The language
// makes the first construction of the static thread-safe.
std::optional<float> gpu_temperature(GpuSensor::Kind kind, std::uint32_t bus) {
  // Deliberately leaked: the vendor libraries stay set up until the process
  // ends, and tearing them down at exit gains nothing.
  static GpuTemperatureReader* const reader = new GpuTemperatureReader(system_gpu_library_folders());
  return reader->read(kind, bus);
}

}  // namespace mrvd
