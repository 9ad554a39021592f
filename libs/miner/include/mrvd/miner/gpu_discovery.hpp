#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mrvd/miner/opencl.hpp"

namespace mrvd {

// How a GPU's temperature can be read: through AMD's display library or
// NVIDIA's management library, each by the GPU's PCI bus, or not at all.
struct GpuSensor {
  enum class Kind : std::uint8_t { Amd = 0, Nvidia = 1, None = 2 };

  Kind kind = Kind::None;
  std::uint32_t bus = 0;  // meaningful for Amd and Nvidia only

  [[nodiscard]] static constexpr GpuSensor amd(std::uint32_t bus) { return {Kind::Amd, bus}; }
  [[nodiscard]] static constexpr GpuSensor nvidia(std::uint32_t bus) { return {Kind::Nvidia, bus}; }
  [[nodiscard]] static constexpr GpuSensor none() { return {}; }

  friend constexpr bool operator==(const GpuSensor&, const GpuSensor&) = default;
};

// One OpenCL GPU, a plain value owned by the caller.
struct GpuDevice {
  std::string name;    // CL_DEVICE_NAME, or "an unnamed GPU" when the query fails
  std::string vendor;  // CL_DEVICE_VENDOR, or empty when the query fails
  GpuSensor sensor;
  std::uint64_t index = 0;          // the OpenCL GPU number: its position in the list, from 0
  std::uint64_t global_memory = 0;  // CL_DEVICE_GLOBAL_MEM_SIZE in bytes; 0 when not reported

  friend bool operator==(const GpuDevice&, const GpuDevice&) = default;
};

// Information queries of these numbers are vendor extensions.
inline constexpr cl_device_info cl_device_topology_amd = 0x4037;
inline constexpr cl_device_info cl_device_pci_bus_id_nv = 0x4008;

// The sensor for a device from its vendor text: AMD (by the PCI bus byte of
// its topology record) or NVIDIA (by its PCI bus query); a failed query or
// another vendor gives none.
[[nodiscard]] GpuSensor classify_gpu_vendor(const OpenClApi& api, cl_device_id device,
                                            std::string_view vendor);

// The GPU-type devices of every platform, in OpenCL's order, numbered from 0
// platform by platform. A platform without GPUs adds none; any other failure
// of a platform or device listing gives an empty list. Failed information
// queries give the fallbacks above and never drop a device. A missing entry
// point counts as a failure of the query that needs it.
[[nodiscard]] std::vector<GpuDevice> list_gpus(const OpenClApi& api);

// `list_gpus` over the system OpenCL library; empty when OpenCL is off
// (OPENCL_DYLIB_PATH, which this guards once per process) or missing.
// Made afresh on every call.
[[nodiscard]] std::vector<GpuDevice> list_gpus();

// An information query's text as shown to the user: trailing NUL bytes
// dropped, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string opencl_info_text(std::string_view raw);

}  // namespace mrvd
