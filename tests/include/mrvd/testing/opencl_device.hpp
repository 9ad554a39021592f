#pragma once

// The machine's real OpenCL runtime for GPU tests: the system library's
// table with the device listing widened to every device type, so that a
// processor device (Debian's pocl) stands as GPU 0; and small made-up KawPow
// contexts whose dataset builds and searches in moments. Header-only, for
// programs that link the miner library (tests and benchmarks).

#include <cstdint>
#include <cstdlib>
#include <new>

#include "mrvd/miner/opencl.hpp"
#include "mrvd/pow_algos/kawpow.hpp"

namespace mrvd::testing {

namespace detail {

inline const OpenClApi*& system_opencl() {
  static const OpenClApi* api = nullptr;
  return api;
}

inline cl_int CL_API_CALL all_device_ids(cl_platform_id platform, cl_device_type, cl_uint entries,
                                         cl_device_id* devices, cl_uint* count) {
  return system_opencl()->get_device_ids(platform, CL_DEVICE_TYPE_ALL, entries, devices, count);
}

}  // namespace detail

// The forwarding table; null when the system has no OpenCL library or GPU
// mining is off in this process.
inline const OpenClApi* all_devices_opencl() {
  static const OpenClApi* const api = []() -> const OpenClApi* {
    const OpenClApi* system = opencl_api();
    if (system == nullptr || system->get_device_ids == nullptr) return nullptr;
    detail::system_opencl() = system;
    auto* table = new OpenClApi(*system);
    table->get_device_ids = &detail::all_device_ids;
    return table;
  }();
  return api;
}

// A context for `epoch` over `light_items` made-up light-cache items (drawn
// from `seed`) and `full_items` 128-byte dataset items, laid out as the real
// ones are, with its L1 cache computed from them. Hashes with it agree
// between the processor and the device exactly as a real epoch's do.
inline KawpowContext small_kawpow_context(std::uint64_t epoch, std::uint32_t light_items = 1'021,
                                          std::uint32_t full_items = 4'099, std::uint32_t seed = 1) {
  constexpr std::size_t header_bytes = 64;
  const std::size_t light_bytes = std::size_t{light_items} * sizeof(KawpowItem512);
  auto* memory = static_cast<unsigned char*>(
      std::calloc(1, header_bytes + light_bytes + kawpow_l1_cache_words * sizeof(std::uint32_t)));
  if (memory == nullptr) std::abort();
  auto* light = reinterpret_cast<KawpowItem512*>(memory + header_bytes);
  auto* l1 = reinterpret_cast<std::uint32_t*>(memory + header_bytes + light_bytes);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
  for (std::uint32_t i = 0; i < light_items; ++i) {
    for (auto& word : light[i]) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = static_cast<std::uint32_t>(state >> 16);
    }
  }
  auto* context = new (memory) KawpowEpochContext{
      .epoch_number = static_cast<std::int32_t>(epoch),
      .light_cache_num_items = static_cast<std::int32_t>(light_items),
      .light_cache = light,
      .l1_cache = l1,
      .full_dataset_num_items = static_cast<std::int32_t>(full_items),
      .full_dataset = nullptr,
  };
  for (std::uint32_t i = 0; i < kawpow_l1_cache_words / 64; ++i) {
    const auto item = kawpow_dataset_item_2048(*context, i);
    for (std::size_t k = 0; k < item.size(); ++k) l1[std::size_t{i} * item.size() + k] = item[k];
  }
  return KawpowContext(context, epoch);
}

}  // namespace mrvd::testing
