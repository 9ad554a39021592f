#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mrvd/miner/gpu_discovery.hpp"

namespace mrvd {

// GPU temperatures come from the vendors' own management libraries, since
// OpenCL reports none: NVIDIA's (NVML) finds a GPU by its PCI bus id text,
// AMD's display library (ADL2) by its PCI bus number.

#ifdef _WIN32
inline constexpr std::string_view nvml_library_name = "nvml.dll";
inline constexpr std::string_view adl_library_name = "atiadlxx.dll";
// Older NVIDIA drivers install NVML here rather than in System32.
inline constexpr std::string_view nvml_driver_folder = "C:\\Program Files\\NVIDIA Corporation\\NVSMI";
#else
inline constexpr std::string_view nvml_library_name = "libnvidia-ml.so.1";
inline constexpr std::string_view adl_library_name = "libatiadlxx.so";
// Debian's NVIDIA driver packages keep NVML here, outside the system folders.
inline constexpr std::string_view nvml_driver_folder = "/usr/lib/x86_64-linux-gnu/nvidia/current";
#endif

// Sizes of ADL's records as read here. AdapterInfo differs by platform after
// its common fields (the bus number is at byte 264 in both): Windows's has
// the driver paths, PnP text and display index, Linux's the X screen number,
// driver index and X screen name.
#ifdef _WIN32
inline constexpr std::size_t adl_adapter_info_size = 1572;
#else
inline constexpr std::size_t adl_adapter_info_size = 1060;
#endif
inline constexpr std::size_t adl_pmlog_output_size = 2052;
inline constexpr int adl_max_adapters = 256;

// The text NVML finds the GPU on PCI bus `bus` by: domain 0, that bus in
// upper-case hexadecimal with at least two digits, device 0, function 0.
[[nodiscard]] std::string nvml_pci_bus_id(std::uint32_t bus);

// The allocation callback handed to ADL: max(count, 1) zero-filled bytes,
// never freed (ADL keeps what it asks for). Null only when memory runs out,
// which ADL has no way to be told about otherwise.
[[nodiscard]] void* adl_alloc_callback(int count);

// Where the vendor libraries are loaded from, by absolute path only.
struct GpuLibraryFolders {
  std::vector<std::filesystem::path> system;  // searched first, for both libraries
  std::filesystem::path nvml_fallback;        // NVML only, when no system folder holds it
};

// The system library folders, and the NVIDIA driver folder for NVML.
[[nodiscard]] GpuLibraryFolders system_gpu_library_folders();

class Nvml;
class Adl;

// The state behind GPU temperature readings: each library is loaded and set
// up on the first reading of its kind, at most once, and a failure is final
// for the life of the reader. A library once set up is never unloaded (nor
// NVML shut down, nor the ADL context destroyed). Safe from any thread:
// racing first readers wait for the one load; NVML readings are serialised
// by one mutex and ADL readings by another. No failure is reported or
// printed: every failed step gives none.
class GpuTemperatureReader {
 public:
  explicit GpuTemperatureReader(GpuLibraryFolders folders);
  GpuTemperatureReader(const GpuTemperatureReader&) = delete;
  GpuTemperatureReader& operator=(const GpuTemperatureReader&) = delete;
  ~GpuTemperatureReader();

  // Degrees Celsius of the GPU on `bus`; none for a sensor kind of None
  // (which loads nothing) and on any failure.
  [[nodiscard]] std::optional<float> read(GpuSensor::Kind kind, std::uint32_t bus);

  // The one-time loads behind `read`: whether the library is usable.
  [[nodiscard]] bool load_nvml_once();
  [[nodiscard]] bool load_adl_once();

 private:
  GpuLibraryFolders folders_;
  std::once_flag nvml_once_;
  std::once_flag adl_once_;
  std::mutex nvml_mutex_;
  std::mutex adl_mutex_;
  std::unique_ptr<Nvml> nvml_;
  std::unique_ptr<Adl> adl_;
};

// The process-wide reading over the system folders: degrees Celsius of the
// GPU on `bus` through the vendor library `kind` names; none for None and on
// any failure. Each library is loaded at most once per process.
[[nodiscard]] std::optional<float> gpu_temperature(GpuSensor::Kind kind, std::uint32_t bus);

}  // namespace mrvd
