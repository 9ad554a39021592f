/*
 * Builds the list of usable GPUs from OpenCL, giving each device a name, vendor, memory size and
 * temperature sensor address. list_gpus fetches the platforms, then the GPU devices of each one,
 * through a shared count-then-fill helper, and afterwards queries the devices one by one. A failed
 * listing call empties the whole result, while a failed query about a single device only leaves a
 * default in that field. Entry points are function pointers that may be null, so they are tested
 * before the first call through them.
 */
#include "mrvd/miner/gpu_discovery.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "mrvd/common/text.hpp"

namespace mrvd {

namespace {

// Text of an information query; none when it fails or the entry point is missing.
std::optional<std::string> device_text(const OpenClApi& api, cl_device_id device, cl_device_info param) {
  if (api.get_device_info == nullptr) {
    return std::nullopt;
  }
  std::size_t size = 0;
  // The first call passes no buffer and only learns the byte count, which then sizes the buffer
  // exactly.
  if (api.get_device_info(device, param, 0, nullptr, &size) != CL_SUCCESS) {
    return std::nullopt;
  }
  std::string raw(size, '\0');
  // A size of zero skips the fill and yields an empty text, not nullopt, so a caller's value_or
  // default does not replace it.
  if (size > 0 && api.get_device_info(device, param, size, raw.data(), nullptr) != CL_SUCCESS) {
    return std::nullopt;
  }
  return opencl_info_text(raw);
}

std::uint64_t device_global_memory(const OpenClApi& api, cl_device_id device) {
  cl_ulong bytes = 0;
  if (api.get_device_info == nullptr ||
      api.get_device_info(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof bytes, &bytes, nullptr) != CL_SUCCESS) {
    return 0;
  }
  return bytes;
}

// The IDs of one listing call pair (count, then fill); none on any failure.
template <typename Query>
std::optional<std::vector<typename Query::Id>> list_ids(Query query, bool& not_found) {
  // Callers reuse one flag for several listings, so an earlier result must not linger.
  not_found = false;
  cl_uint count = 0;
  cl_int status = query(0, nullptr, &count);
  if (status == CL_DEVICE_NOT_FOUND) {
    not_found = true;
    return std::vector<typename Query::Id>{};
  }
  if (status != CL_SUCCESS) {
    return std::nullopt;
  }
  std::vector<typename Query::Id> ids(count);
  // With nothing to fetch the second call is skipped.
  if (count == 0) {
    return ids;
  }
  cl_uint filled = 0;
  status = query(count, ids.data(), &filled);
  // The devices counted can be gone by the time they are listed; that is
  // the same answer as having none.
  if (status == CL_DEVICE_NOT_FOUND) {
    not_found = true;
    return std::vector<typename Query::Id>{};
  }
  if (status != CL_SUCCESS) {
    return std::nullopt;
  }
  // The list only ever shrinks. With 3 counted and 2 filled, the third slot holds no device and is
  // cut; if the driver now reports 4, just the 3 slots provided were written.
  if (filled < count) {
    ids.resize(filled);
  }
  return ids;
}

// Gives the platform call the two-step shape list_ids expects. It calls through the pointer
// untested, relying on the check in list_gpus.
struct PlatformQuery {
  using Id = cl_platform_id;
  const OpenClApi& api;
  cl_int operator()(cl_uint n, cl_platform_id* out, cl_uint* count) const {
    return api.get_platform_ids(n, out, count);
  }
};

struct DeviceQuery {
  using Id = cl_device_id;
  const OpenClApi& api;
  cl_platform_id platform;
  cl_int operator()(cl_uint n, cl_device_id* out, cl_uint* count) const {
    return api.get_device_ids(platform, CL_DEVICE_TYPE_GPU, n, out, count);
  }
};

}  // namespace

std::string opencl_info_text(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') {
    raw.remove_suffix(1);
  }
  return replace_invalid_utf8(raw);
}

// The vendor text decides which vendor-specific query is tried, ignoring ASCII case. A failed
// query gives no sensor, so the GPU stays listed but without a temperature.
GpuSensor classify_gpu_vendor(const OpenClApi& api, cl_device_id device, std::string_view vendor) {
  const std::string lower = ascii_lower(vendor);
  if (lower.find("advanced micro devices") != std::string::npos || lower.find("amd") != std::string::npos) {
    // cl_device_topology_amd: 24 bytes, the PCIe form's bus number at offset 21.
    std::array<unsigned char, 24> topology{};
    if (api.get_device_info == nullptr || api.get_device_info(device, cl_device_topology_amd, topology.size(),
                                                              topology.data(), nullptr) != CL_SUCCESS) {
      return GpuSensor::none();
    }
    return GpuSensor::amd(topology[21]);
  }
  if (lower.find("nvidia") != std::string::npos) {
    cl_uint bus = 0;
    if (api.get_device_info == nullptr ||
        api.get_device_info(device, cl_device_pci_bus_id_nv, sizeof bus, &bus, nullptr) != CL_SUCCESS) {
      return GpuSensor::none();
    }
    return GpuSensor::nvidia(bus);
  }
  return GpuSensor::none();
}

std::vector<GpuDevice> list_gpus(const OpenClApi& api) {
  if (api.get_platform_ids == nullptr || api.get_device_ids == nullptr) {
    return {};
  }
  bool not_found = false;
  const auto platforms = list_ids(PlatformQuery{api}, not_found);
  // CL_DEVICE_NOT_FOUND excuses a platform without GPUs only; from the
  // platform listing itself it is a failure like any other.
  if (!platforms || not_found) {
    return {};
  }
  std::vector<cl_device_id> devices;
  for (cl_platform_id platform : *platforms) {
    // A platform without GPUs yields an engaged but empty list and the loop goes on; any other
    // failure discards the devices gathered so far.
    const auto ids = list_ids(DeviceQuery{api, platform}, not_found);
    if (!ids) {
      return {};
    }
    devices.insert(devices.end(), ids->begin(), ids->end());
  }
  std::vector<GpuDevice> gpus;
  gpus.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    GpuDevice gpu;
    gpu.vendor = device_text(api, devices[i], CL_DEVICE_VENDOR).value_or("");
    gpu.name = device_text(api, devices[i], CL_DEVICE_NAME).value_or("an unnamed GPU");
    // Needs the vendor set above; an empty vendor matches neither name and ends as no sensor.
    gpu.sensor = classify_gpu_vendor(api, devices[i], gpu.vendor);
    // The index runs across platforms: after a platform with 2 GPUs, the next platform's first GPU
    // is number 2.
    gpu.index = i;
    gpu.global_memory = device_global_memory(api, devices[i]);
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

std::vector<GpuDevice> list_gpus() {
  const OpenClApi* api = opencl_api();
  if (api == nullptr) {
    return {};
  }
  return list_gpus(*api);
}

}  // namespace mrvd
