/*
 * Runs KawPow on one OpenCL GPU: opens the device, fills its dataset, and searches nonce ranges.
 * gpu_open_device yields a GpuDeviceState that later calls share; it holds the context, the queue,
 * the dataset of one epoch and a few period kernels. A search first goes through prepare_search,
 * which brings dataset and kernel up to date, then through launch_search in bounded launches whose
 * results are read back before the next starts. Recording and the benchmark use the same path.
 * Failures come back as text.
 */
#include "mrvd/miner/gpu_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "mrvd/miner/kawpow_kernel.hpp"

namespace mrvd {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::size_t dataset_item_bytes = 64;
// Eight words of final hash, then eight of mix hash, in the order gpu_kawpow_record unpacks them.
constexpr std::size_t record_words_per_hash = 16;

Failure fail(cl_int status) {
  return Failure(opencl_failure(status));
}
Failure missing() {
  return Failure(fmt::format("OpenCL: {}", opencl_missing_entry_point));
}

// Every entry point a device state calls; one check up front keeps each
// step free of null tests.
bool has_device_entry_points(const OpenClApi& api) {
  return api.create_context != nullptr && api.release_context != nullptr &&
         api.create_command_queue_with_properties != nullptr && api.release_command_queue != nullptr &&
         api.create_program_with_source != nullptr && api.build_program != nullptr &&
         api.get_program_build_info != nullptr && api.release_program != nullptr &&
         api.create_kernel != nullptr && api.release_kernel != nullptr && api.set_kernel_arg != nullptr &&
         api.create_buffer != nullptr && api.release_mem_object != nullptr &&
         api.enqueue_nd_range_kernel != nullptr && api.enqueue_read_buffer != nullptr &&
         api.finish != nullptr;
}

// The device at `position` among the GPU devices as list_gpus counts them.
// The two listing entry points are known to be there (list_gpus found the GPU).
std::expected<std::optional<cl_device_id>, cl_int> device_at(const OpenClApi& api, std::uint64_t position) {
  // OpenCL lists are read in two calls, the first for the count and the second for the entries.
  cl_uint platform_count = 0;
  if (const cl_int status = api.get_platform_ids(0, nullptr, &platform_count); status != CL_SUCCESS) {
    return std::unexpected(status);
  }
  std::vector<cl_platform_id> platforms(platform_count);
  if (platform_count > 0) {
    if (const cl_int status = api.get_platform_ids(platform_count, platforms.data(), &platform_count);
        status != CL_SUCCESS) {
      return std::unexpected(status);
    }
    // The second call overwrites the count. Taking the smaller value drops unfilled entries if the
    // list shrank and ignores entries that didn't fit if it grew.
    platforms.resize(std::min<std::size_t>(platforms.size(), platform_count));
  }
  std::uint64_t seen = 0;
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    cl_int status = api.get_device_ids(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &count);
    // OpenCL reports a platform without a GPU as this status. It is skipped rather than treated as
    // a failure, so that a processor-only platform doesn't hide the GPUs of the next one.
    if (status == CL_DEVICE_NOT_FOUND) continue;
    if (status != CL_SUCCESS) return std::unexpected(status);
    if (count == 0) continue;
    std::vector<cl_device_id> devices(count);
    status = api.get_device_ids(platform, CL_DEVICE_TYPE_GPU, count, devices.data(), &count);
    if (status == CL_DEVICE_NOT_FOUND) continue;
    if (status != CL_SUCCESS) return std::unexpected(status);
    devices.resize(std::min<std::size_t>(devices.size(), count));
    // Positions run on across platforms. With 1 GPU on the first platform and 3 on the second,
    // position 2 arrives here with seen = 1 and picks devices[1] of the second.
    if (position < seen + devices.size()) return devices[position - seen];
    seen += devices.size();
  }
  return std::nullopt;
}

// Asks for the log's size, then its text, and drops the trailing NULs that OpenCL counts in the
// size. A failed query gives an empty string, so the build failure itself is still reported.
std::string build_log(const OpenClApi& api, cl_program program, cl_device_id device) {
  std::size_t size = 0;
  if (api.get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) {
    return {};
  }
  std::string log(size, '\0');
  if (size > 0 && api.get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                             nullptr) != CL_SUCCESS) {
    return {};
  }
  while (!log.empty() && log.back() == '\0') log.pop_back();
  return log;
}

// Builds `source` for the device; the failure text is the status name, with
// the build log after a failed compile.
std::expected<OpenClProgram, std::string> build_program(const GpuDeviceState& state,
                                                        std::string_view source) {
  const OpenClApi& api = *state.api;
  const char* text = source.data();
  // The length is passed along because a string_view need not end in NUL.
  const std::size_t length = source.size();
  cl_int status = CL_SUCCESS;
  OpenClProgram program(api, api.create_program_with_source(state.context.get(), 1, &text, &length, &status));
  if (status != CL_SUCCESS || !program) return Failure(std::string(opencl_status_name(status)));
  cl_device_id device = state.device;
  status = api.build_program(program.get(), 1, &device, "", nullptr, nullptr);
  if (status == CL_BUILD_PROGRAM_FAILURE) {
    return Failure(fmt::format("{}, build log: {}", opencl_status_name(status),
                               build_log(api, program.get(), state.device)));
  }
  if (status != CL_SUCCESS) return Failure(std::string(opencl_status_name(status)));
  return program;
}

std::expected<OpenClKernel, std::string> make_kernel(const GpuDeviceState& state,
                                                     const OpenClProgram& program, const char* name) {
  cl_int status = CL_SUCCESS;
  OpenClKernel kernel(*state.api, state.api->create_kernel(program.get(), name, &status));
  if (status != CL_SUCCESS || !kernel) return fail(status);
  return kernel;
}

// Creates a buffer in the state's context. `host` is for CL_MEM_COPY_HOST_PTR, which copies the
// bytes during the call, so callers may pass locals. The const_cast only satisfies the C
// signature; with that flag the memory is read, not written.
std::expected<OpenClBuffer, cl_int> make_buffer(const GpuDeviceState& state, cl_mem_flags flags,
                                                std::size_t bytes, const void* host = nullptr) {
  cl_int status = CL_SUCCESS;
  OpenClBuffer buffer(*state.api, state.api->create_buffer(state.context.get(), flags, bytes,
                                                           const_cast<void*>(host), &status));
  if (status != CL_SUCCESS || !buffer) return std::unexpected(status);
  return buffer;
}

// The size sent is that of T, and OpenCL checks it against the kernel's parameter. Callers
// therefore pass variables of the exact cl_ type, not wrappers or wider integers.
template <typename T>
cl_int set_arg(const GpuDeviceState& state, cl_kernel kernel, cl_uint index, const T& value) {
  return state.api->set_kernel_arg(kernel, index, sizeof value, &value);
}

// Runs "dag_items" over every 64-byte item, a bounded launch at a time with
// the queue drained after each.
std::expected<void, std::string> fill_dataset(const GpuDeviceState& state, const OpenClBuffer& cache,
                                              cl_uint cache_items, const OpenClBuffer& dataset,
                                              std::uint64_t items) {
  const OpenClApi& api = *state.api;
  const cl_kernel kernel = state.dag_kernel.get();
  // Each launch numbers its work items from 0, so the first item's index goes in as argument 3 and
  // must be set again every time. The last launch covers just what is left.
  for (std::uint64_t first = 0; first < items; first += gpu_dag_items_per_launch) {
    const std::size_t launch = std::min(items - first, gpu_dag_items_per_launch);
    const cl_mem cache_mem = cache.get();
    const cl_mem dataset_mem = dataset.get();
    const auto start = static_cast<cl_uint>(first);
    // The braces run all four calls before the loop looks at any status; the first failure in
    // argument order is the one reported.
    for (const cl_int status : {set_arg(state, kernel, 0, cache_mem), set_arg(state, kernel, 1, cache_items),
                                set_arg(state, kernel, 2, dataset_mem), set_arg(state, kernel, 3, start)}) {
      if (status != CL_SUCCESS) return fail(status);
    }
    if (const cl_int status = api.enqueue_nd_range_kernel(state.queue.get(), kernel, 1, nullptr, &launch,
                                                          nullptr, 0, nullptr, nullptr);
        status != CL_SUCCESS) {
      return fail(status);
    }
    // Waiting here keeps the queue to a single launch, and reports a failure before more work is
    // added.
    if (const cl_int status = api.finish(state.queue.get()); status != CL_SUCCESS) return fail(status);
  }
  return {};
}

// The period's kernel, built on first use; the oldest of three goes first.
std::expected<cl_kernel, std::string> period_kernel(GpuDeviceState& state, std::uint64_t period) {
  // The handle returned is borrowed from the entry in state.period_kernels, and is good until that
  // entry is dropped. Finding a kernel doesn't move it, so entries leave in the order they were
  // built, not by last use.
  for (const GpuPeriodKernel& held : state.period_kernels) {
    if (held.period == period) return held.kernel.get();
  }
  auto program = build_program(state, kawpow_kernel_source(period));
  if (!program) return Failure(fmt::format("the KawPow kernel didn't build: {}", program.error()));
  auto kernel = make_kernel(state, *program, "search");
  if (!kernel) return Failure(kernel.error());
  // Room is made only after the new kernel has been built, so a failed build leaves the held ones
  // in place.
  if (state.period_kernels.size() >= gpu_period_kernels_held) state.period_kernels.pop_front();
  state.period_kernels.push_back(GpuPeriodKernel{period, std::move(*program), std::move(*kernel)});
  return state.period_kernels.back().kernel.get();
}

// The target as the kernel compares it: eight words, most significant first.
std::array<cl_uint, 8> target_words(const U256& target) {
  std::array<cl_uint, 8> words{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Limb 3 is the most significant and is split high half first. A target of 1 has limbs[0] = 1,
    // which is reached at i = 3 and gives words[6] = 0 and words[7] = 1.
    const std::uint64_t limb = target.limbs[3 - i];
    words[2 * i] = static_cast<cl_uint>(limb >> 32);
    words[2 * i + 1] = static_cast<cl_uint>(limb);
  }
  return words;
}

// What every launch of one search shares.
struct SearchSetup {
  // Borrowed from state.period_kernels, so a setup must not outlive the search it was made for.
  cl_kernel kernel = nullptr;
  // Counted in 256-byte units, not in the 64-byte items of GpuDataset.
  cl_uint dag_items = 0;
  OpenClBuffer header;
  OpenClBuffer target;
};

std::expected<SearchSetup, std::string> prepare_search(GpuDeviceState& state, const KawpowContext& context,
                                                       const Hash256& header_hash, std::uint64_t height,
                                                       const U256& target) {
  // After this succeeds, state.dataset is set, which launch_search relies on when it dereferences
  // it.
  const auto dataset_items = gpu_build_dag(state, context);
  if (!dataset_items) return Failure(dataset_items.error());
  // Heights in the same period share one kernel, so the division yields the key under which
  // period_kernel holds it.
  auto kernel = period_kernel(state, height / kawpow_period_length);
  if (!kernel) return Failure(kernel.error());
  // Four 64-byte items make one 256-byte item: 4,096 become 1,024. The kernel takes the count as a
  // 32-bit argument, so a larger one is refused before the cast below could cut it.
  const std::uint64_t items256 = *dataset_items / 4;
  if (items256 > std::numeric_limits<cl_uint>::max()) {
    return Failure("OpenCL: number too large to fit in target type");
  }
  // Every group copies the dataset's first 16 KiB to local memory; a smaller
  // dataset (never an epoch's) would be read past its end.
  if (*dataset_items * dataset_item_bytes < kawpow_l1_cache_words * sizeof(cl_uint)) {
    return fail(CL_INVALID_BUFFER_SIZE);
  }
  SearchSetup setup;
  setup.kernel = *kernel;
  setup.dag_items = static_cast<cl_uint>(items256);
  auto header = make_buffer(state, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, header_hash.bytes.size(),
                            header_hash.bytes.data());
  if (!header) return fail(header.error());
  const auto words = target_words(target);
  auto target_buffer =
      make_buffer(state, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof words, words.data());
  if (!target_buffer) return fail(target_buffer.error());
  setup.header = std::move(*header);
  setup.target = std::move(*target_buffer);
  return setup;
}

// One launch of `hashes` (a multiple of 16) from `start`; fills `results`
// (129 words) and, when `record` is set, `recorded` (16 words a hash).
std::expected<void, std::string> launch_search(const GpuDeviceState& state, const SearchSetup& setup,
                                               std::uint64_t start, std::uint64_t hashes,
                                               std::span<cl_uint, gpu_result_words> results,
                                               std::span<cl_uint> recorded) {
  const OpenClApi& api = *state.api;
  // A fresh zeroed buffer for each launch makes the hit counter in word 0 start from nothing; hits
  // of an earlier launch would otherwise be counted again.
  const std::array<cl_uint, gpu_result_words> zeros{};
  auto result_buffer =
      make_buffer(state, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof zeros, zeros.data());
  if (!result_buffer) return fail(result_buffer.error());
  const bool record = !recorded.empty();
  // OpenCL refuses a buffer of size zero, and the kernel's argument 7 has to be set even when
  // nothing is recorded, so a plain search passes a single unused word.
  auto record_buffer =
      make_buffer(state, CL_MEM_READ_WRITE, record ? recorded.size_bytes() : sizeof(cl_uint));
  if (!record_buffer) return fail(record_buffer.error());

  const cl_mem dag = state.dataset->buffer.get();
  const cl_mem header = setup.header.get();
  const cl_ulong start_nonce = start;
  const cl_mem target = setup.target.get();
  const cl_mem results_mem = result_buffer->get();
  const cl_uint max_results = gpu_max_results;
  const cl_mem recorded_mem = record_buffer->get();
  const cl_uint record_flag = record ? 1 : 0;
  const cl_kernel kernel = setup.kernel;
  for (const cl_int status : {set_arg(state, kernel, 0, dag), set_arg(state, kernel, 1, setup.dag_items),
                              set_arg(state, kernel, 2, header), set_arg(state, kernel, 3, start_nonce),
                              set_arg(state, kernel, 4, target), set_arg(state, kernel, 5, results_mem),
                              set_arg(state, kernel, 6, max_results), set_arg(state, kernel, 7, recorded_mem),
                              set_arg(state, kernel, 8, record_flag)}) {
    if (status != CL_SUCCESS) return fail(status);
  }
  // Every hash takes gpu_lanes_per_hash work items, one per lane. The product has to be a multiple
  // of the group size, which is why callers round their counts up first.
  const std::size_t global = hashes * gpu_lanes_per_hash;
  const std::size_t local = gpu_search_group_size;
  if (const cl_int status = api.enqueue_nd_range_kernel(state.queue.get(), kernel, 1, nullptr, &global,
                                                        &local, 0, nullptr, nullptr);
      status != CL_SUCCESS) {
    return fail(status);
  }
  // The queue was created without properties and so runs in order: this read starts after the
  // kernel is done. CL_TRUE blocks until the words have arrived, so `results` can be used on
  // return.
  if (const cl_int status =
          api.enqueue_read_buffer(state.queue.get(), results_mem, CL_TRUE, 0, results.size_bytes(),
                                  results.data(), 0, nullptr, nullptr);
      status != CL_SUCCESS) {
    return fail(status);
  }
  if (record) {
    if (const cl_int status =
            api.enqueue_read_buffer(state.queue.get(), recorded_mem, CL_TRUE, 0, recorded.size_bytes(),
                                    recorded.data(), 0, nullptr, nullptr);
        status != CL_SUCCESS) {
      return fail(status);
    }
  }
  return {};
}

// Rounds up to a whole group of hashes by clearing the low bits, which works because the group
// size is a power of two. 17 becomes 32 (17 + 15 = 32), 16 stays 16 and 0 stays 0.
std::uint64_t round_up_to_hash_group(std::uint64_t count) {
  const std::uint64_t rounded = count + (gpu_lanes_per_hash - 1);
  // Near the top of the range the rounding would wrap; the largest multiple
  // of 16 is as many nonces as can be asked for.
  if (rounded < count) return std::numeric_limits<std::uint64_t>::max() & ~(gpu_lanes_per_hash - 1);
  return rounded & ~(gpu_lanes_per_hash - 1);
}

}  // namespace

std::string opencl_failure(cl_int status) {
  return fmt::format("OpenCL: {}", opencl_status_name(status));
}

std::expected<GpuDeviceState, std::string> gpu_open_device(const OpenClApi& api, std::uint64_t gpu_number) {
  const auto gpus = list_gpus(api);
  const auto entry =
      std::find_if(gpus.begin(), gpus.end(), [&](const GpuDevice& gpu) { return gpu.index == gpu_number; });
  if (entry == gpus.end()) return Failure(fmt::format("no OpenCL GPU number {}", gpu_number));
  // list_gpus supplied the description; the handle is looked up separately by the same number. The
  // list may have changed between the two, so an absent device is handled here as well.
  const auto device = device_at(api, gpu_number);
  if (!device) return fail(device.error());
  if (!*device) return Failure(fmt::format("no OpenCL GPU number {}", gpu_number));
  if (!has_device_entry_points(api)) return missing();

  GpuDeviceState state;
  // The state keeps a pointer to the table, so `api` must outlive it.
  state.api = &api;
  state.gpu = *entry;
  state.device = **device;
  cl_int status = CL_SUCCESS;
  state.context =
      OpenClContext(api, api.create_context(nullptr, 1, &state.device, nullptr, nullptr, &status));
  if (status != CL_SUCCESS || !state.context) return fail(status);
  state.queue = OpenClQueue(
      api, api.create_command_queue_with_properties(state.context.get(), state.device, nullptr, &status));
  if (status != CL_SUCCESS || !state.queue) return fail(status);
  // The dataset kernel doesn't depend on the period, so it is built once here; search kernels are
  // built by period_kernel when first needed. The local program can go at the return, since an
  // OpenCL kernel keeps its program alive.
  auto program = build_program(state, kawpow_dag_kernel_source());
  if (!program) return Failure(fmt::format("the DAG kernel didn't build: {}", program.error()));
  auto kernel = make_kernel(state, *program, "dag_items");
  if (!kernel) return Failure(kernel.error());
  state.dag_kernel = std::move(*kernel);
  return state;
}

// Makes the dataset of the context's epoch present on the device and returns its number of 64-byte
// items. A dataset of the same epoch is reused, so calling this before every search costs next to
// nothing.
std::expected<std::uint64_t, std::string> gpu_build_dag(GpuDeviceState& state, const KawpowContext& context) {
  if (state.dataset && state.dataset->epoch == context.epoch()) return state.dataset->items;
  // The old dataset goes before the new one is allocated, so the device needn't have room for
  // both.
  state.dataset.reset();

  const auto light_cache = kawpow_light_cache(context);
  auto cache =
      make_buffer(state, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, light_cache.size(), light_cache.data());
  if (!cache) return fail(cache.error());
  // The library counts 128-byte items and the kernel fills 64-byte ones, hence the doubling: 1,000
  // library items are 2,000 here, or 128,000 bytes.
  const std::uint64_t dataset_bytes = kawpow_dataset_items(context) * 2 * dataset_item_bytes;
  auto dataset = make_buffer(state, CL_MEM_READ_WRITE, dataset_bytes);
  if (!dataset) {
    return Failure(fmt::format("the GPU hasn't room for the {} MB dataset: {}", dataset_bytes / mebibyte,
                               opencl_status_name(dataset.error())));
  }
  const std::uint64_t items = kawpow_dataset_items(context) * 2;
  const auto cache_items = static_cast<cl_uint>(light_cache.size() / dataset_item_bytes);
  if (auto filled = fill_dataset(state, *cache, cache_items, *dataset, items); !filled) {
    return Failure(filled.error());
  }
  // Stored only once completely filled. After any failure above the state holds no dataset, and
  // the next call starts over instead of searching a partial one.
  state.dataset = GpuDataset{context.epoch(), std::move(*dataset), items};
  return items;
}

// Searches from start_nonce in launches of at most gpu_hashes_per_launch and returns the listed
// nonces in ascending order. The count is rounded up to a whole hash group, so a nonce just past
// the requested range can be among them. A failed launch discards what earlier ones found.
std::expected<std::vector<std::uint64_t>, std::string> gpu_kawpow_search(
    GpuDeviceState& state, const KawpowContext& context, const Hash256& header_hash, std::uint64_t height,
    const U256& target, std::uint64_t start_nonce, std::uint64_t count) {
  auto setup = prepare_search(state, context, header_hash, height, target);
  if (!setup) return Failure(setup.error());
  std::vector<std::uint64_t> found;
  const std::uint64_t total = round_up_to_hash_group(count);
  std::array<cl_uint, gpu_result_words> results{};
  for (std::uint64_t done = 0; done < total;) {
    const std::uint64_t hashes = std::min(total - done, gpu_hashes_per_launch);
    if (auto launched = launch_search(state, *setup, start_nonce + done, hashes, results, {}); !launched) {
      return Failure(launched.error());
    }
    // The clamp keeps the loop inside the result array, whatever value the counter holds.
    const std::uint32_t listed = std::min(results[0], gpu_max_results);
    for (std::uint32_t s = 0; s < listed; ++s) {
      // Hits follow the counter as pairs, low word first: hit 0 is in words 1 and 2, hit 1 in
      // words 3 and 4. Low 5 with high 1 reads as 4,294,967,301.
      found.push_back(std::uint64_t{results[1 + 2 * s]} | std::uint64_t{results[2 + 2 * s]} << 32);
    }
    done += hashes;
  }
  // Work items run in no fixed order, so the order in which hits were listed means nothing.
  std::sort(found.begin(), found.end());
  return found;
}

// Returns the hashes themselves rather than hits, one entry per nonce from start_nonce on. The
// size can differ from `hashes`: it is rounded up to a whole group and then held to one launch, so
// callers should go by the vector's size.
std::expected<std::vector<KawpowHash>, std::string> gpu_kawpow_record(
    GpuDeviceState& state, const KawpowContext& context, const Hash256& header_hash, std::uint64_t height,
    std::uint64_t start_nonce, std::uint64_t hashes) {
  const std::uint64_t total = std::min(round_up_to_hash_group(hashes), gpu_hashes_per_launch);
  auto setup = prepare_search(state, context, header_hash, height, U256{});
  if (!setup) return Failure(setup.error());
  // launch_search needs somewhere to put the hits, but they are not used here.
  std::array<cl_uint, gpu_result_words> results{};
  std::vector<cl_uint> recorded(total * record_words_per_hash);
  if (auto launched = launch_search(state, *setup, start_nonce, total, results, recorded); !launched) {
    return Failure(launched.error());
  }
  std::vector<KawpowHash> out(total);
  for (std::size_t h = 0; h < out.size(); ++h) {
    for (std::size_t i = 0; i < 32; ++i) {
      // Bytes come out of each word lowest first. For h = 1 and i = 5 the word is 16 + 1 = 17 and
      // the shift 8, its second byte; the mix hash byte sits eight words on, in word 25.
      const std::size_t word = h * record_words_per_hash + i / 4;
      const int shift = static_cast<int>(8 * (i % 4));
      out[h].final_hash.bytes[i] = static_cast<std::uint8_t>(recorded[word] >> shift);
      out[h].mix_hash.bytes[i] = static_cast<std::uint8_t>(recorded[word + 8] >> shift);
    }
  }
  return out;
}

std::expected<std::vector<KawpowItem512>, std::string> gpu_read_dataset(const GpuDeviceState& state,
                                                                        std::uint64_t first,
                                                                        std::uint64_t count) {
  // Comparing with what remains after `first` avoids the overflow that first + count could have.
  // Of 100 items, first = 90 with count = 11 is refused, as only 10 are left.
  if (!state.dataset || first > state.dataset->items || count > state.dataset->items - first) {
    return fail(CL_INVALID_VALUE);
  }
  std::vector<KawpowItem512> items(count);
  // OpenCL treats a read of zero bytes as an error, so an empty range is answered without one.
  if (count == 0) return items;
  if (const cl_int status = state.api->enqueue_read_buffer(
          state.queue.get(), state.dataset->buffer.get(), CL_TRUE, first * dataset_item_bytes,
          count * dataset_item_bytes, items.data(), 0, nullptr, nullptr);
      status != CL_SUCCESS) {
    return fail(status);
  }
  return items;
}

// Measures hashes per second over at least `seconds`, on a fixed header with a zero target, so
// that practically no hits are listed. It uses the caller's state, so the dataset and the kernel
// built here stay in it afterwards.
std::expected<std::uint64_t, std::string> gpu_benchmark_run(GpuDeviceState& state,
                                                            const KawpowContext& context, float seconds,
                                                            Clock& clock) {
  constexpr std::uint64_t warm_up_nonces = 65'536;
  // Far above the warm-up's nonces 0 to 65,535, so no nonce is hashed twice.
  constexpr std::uint64_t measured_start = std::uint64_t{1} << 32;
  constexpr std::uint64_t benchmark_height = 1;
  Hash256 header;
  header.bytes.fill(0x5A);
  const U256 target{};

  // This run builds the dataset and the period's kernel if they are absent. It comes before the
  // clock is read, so that the set-up time doesn't lower the rate.
  if (auto warm = gpu_kawpow_search(state, context, header, benchmark_height, target, 0, warm_up_nonces);
      !warm) {
    return Failure(warm.error());
  }
  // Also catches a time that is not a number, which no elapsed time reaches.
  if (!(seconds > 0)) return 0;
  const auto started = clock.now();
  std::uint64_t hashes = 0;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(clock.now() - started).count();
    // Checked between launches, so the last one may run past the limit; dividing by the time
    // really elapsed keeps the rate right. 30,000,000 hashes in 2.5 s give 12,000,000.
    if (elapsed >= static_cast<double>(seconds)) {
      const double rate = static_cast<double>(hashes) / std::max(elapsed, 0.001);
      // The constant is 2^64. Converting a double that large to a 64-bit integer is undefined, so
      // such a rate is capped; the negated test catches a NaN too.
      if (!(rate < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(rate);
    }
    if (auto run = gpu_kawpow_search(state, context, header, benchmark_height, target,
                                     measured_start + hashes, gpu_hashes_per_launch);
        !run) {
      return Failure(run.error());
    }
    hashes += gpu_hashes_per_launch;
  }
}

}  // namespace mrvd
