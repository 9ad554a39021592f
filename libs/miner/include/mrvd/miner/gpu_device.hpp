#pragma once

// The device side of the GPU lane: one OpenCL GPU's context, queue and
// kernels, the KawPow dataset built on it and the period kernels that search
// it. Used under the lane's device lock (one thread at a time).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/common/hash256.hpp"
#include "mrvd/common/u256.hpp"
#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/gpu_discovery.hpp"
#include "mrvd/miner/opencl.hpp"
#include "mrvd/miner/opencl_handles.hpp"
#include "mrvd/pow_algos/kawpow.hpp"

namespace mrvd {

// The largest launches: dataset items per "dag_items" launch, hashes per
// "search" launch.
inline constexpr std::uint64_t gpu_dag_items_per_launch = 65'536;
inline constexpr std::uint64_t gpu_hashes_per_launch = 262'144;
// Work items per hash, and the search kernel's fixed work-group size.
inline constexpr std::uint64_t gpu_lanes_per_hash = 16;
inline constexpr std::size_t gpu_search_group_size = 256;
// Winners one launch can report; more are counted but not listed.
inline constexpr std::uint32_t gpu_max_results = 64;
inline constexpr std::size_t gpu_result_words = 1 + 2 * gpu_max_results;
// Built period kernels kept at once.
inline constexpr std::size_t gpu_period_kernels_held = 3;

// A dataset on the device for one epoch, in 64-byte items.
struct GpuDataset {
  std::uint64_t epoch = 0;
  OpenClBuffer buffer;
  std::uint64_t items = 0;
};

// A built search kernel of one program period.
struct GpuPeriodKernel {
  std::uint64_t period = 0;
  OpenClProgram program;
  OpenClKernel kernel;
};

// One opened GPU. The table must outlive it.
struct GpuDeviceState {
  const OpenClApi* api = nullptr;
  GpuDevice gpu;
  cl_device_id device = nullptr;
  OpenClContext context;
  OpenClQueue queue;
  OpenClKernel dag_kernel;
  std::optional<GpuDataset> dataset;
  // Oldest first; using an entry does not move it.
  std::deque<GpuPeriodKernel> period_kernels;
};

// "OpenCL: {}" with the status's header name.
[[nodiscard]] std::string opencl_failure(cl_int status);

// Opens GPU `gpu_number` of list_gpus(api): context, in-order queue and the
// built "dag_items" kernel; no dataset, no period kernels. Errors: "no OpenCL
// GPU number {}", "OpenCL: {}", "the DAG kernel didn't build: {}".
[[nodiscard]] std::expected<GpuDeviceState, std::string> gpu_open_device(const OpenClApi& api,
                                                                         std::uint64_t gpu_number);

// Makes sure the device holds the dataset of the context's epoch, building it
// from the context's light cache (releasing another epoch's first). Gives its
// size in 64-byte items. Errors: "OpenCL: {}", "the GPU hasn't room for the
// {} MB dataset: {}"; the device then holds no dataset.
[[nodiscard]] std::expected<std::uint64_t, std::string> gpu_build_dag(GpuDeviceState& state,
                                                                      const KawpowContext& context);

// Searches start .. start + count - 1 (count rounded up to a multiple of 16)
// for final hashes at or below `target`, building the dataset and the period
// kernel when needed. Gives the winners the launches listed (at most 64 per
// launch), in ascending order. Errors: those of gpu_build_dag, "the KawPow
// kernel didn't build: {}", "OpenCL: {}".
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> gpu_kawpow_search(
    GpuDeviceState& state, const KawpowContext& context, const Hash256& header_hash, std::uint64_t height,
    const U256& target, std::uint64_t start_nonce, std::uint64_t count);

// The final and mix hash of each of `hashes` nonces from `start_nonce`
// (at most one launch, a multiple of 16), as the kernel records them: for
// checking the device against the processor.
[[nodiscard]] std::expected<std::vector<KawpowHash>, std::string> gpu_kawpow_record(
    GpuDeviceState& state, const KawpowContext& context, const Hash256& header_hash, std::uint64_t height,
    std::uint64_t start_nonce, std::uint64_t hashes);

// Reads `count` 64-byte dataset items from `first` back from the device.
[[nodiscard]] std::expected<std::vector<KawpowItem512>, std::string> gpu_read_dataset(
    const GpuDeviceState& state, std::uint64_t first, std::uint64_t count);

// The benchmark's measured part on an opened device with its dataset built:
// the warm-up, then 262,144-nonce searches until `seconds` have passed on
// `clock`. Gives hashes per second (0 for 0 seconds or less).
[[nodiscard]] std::expected<std::uint64_t, std::string> gpu_benchmark_run(GpuDeviceState& state,
                                                                          const KawpowContext& context,
                                                                          float seconds, Clock& clock);

}  // namespace mrvd
