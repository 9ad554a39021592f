/*
 * Owns RandomX caches, datasets and virtual machines, and reaches the library through a RandomxApi
 * table. A cache is built from a key; it either backs a light machine directly or is expanded by
 * worker threads into the dataset for a full machine. Each machine holds a shared reference to its
 * cache or dataset, so that memory outlives it. Failed allocations and dataset builds come back as
 * PowError values.
 */
#include "mrvd/pow_algos/randomx.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace mrvd {

namespace {

constexpr std::uint64_t max_dataset_threads = 64;

PowError randomx_error(std::string text) {
  return PowError{PowError::Randomx{std::move(text)}};
}

}  // namespace

RandomxCache::~RandomxCache() {
  if (handle_ != nullptr) api_->release_cache(handle_);
}

RandomxDataset::~RandomxDataset() {
  if (handle_ != nullptr) api_->release_dataset(handle_);
}

RandomxVm::RandomxVm(RandomxVm&& other) noexcept
    : source_(std::move(other.source_)), handle_(std::exchange(other.handle_, nullptr)), api_(other.api_) {}

// The old machine is destroyed before the new handle is taken. Without the self check, that would
// destroy the very handle being assigned.
RandomxVm& RandomxVm::operator=(RandomxVm&& other) noexcept {
  if (this != &other) {
    destroy();
    source_ = std::move(other.source_);
    handle_ = std::exchange(other.handle_, nullptr);
    api_ = other.api_;
  }
  return *this;
}

RandomxVm::~RandomxVm() {
  destroy();
}

void RandomxVm::destroy() noexcept {
  // The machine reads the source's memory, so it goes first.
  if (handle_ != nullptr) api_->destroy_vm(std::exchange(handle_, nullptr));
  source_ = RandomxSource{};
}

std::expected<std::shared_ptr<const RandomxCache>, PowError> randomx_cache_new(
    std::span<const std::uint8_t> key, const RandomxApi& api) {
  const RandomxFlags flags = api.get_flags();
  randomx_cache* handle = api.alloc_cache(flags);
  if (handle == nullptr) return std::unexpected(randomx_error("the cache couldn't be allocated"));
  // The owner exists before the key is applied, so the handle is released even if init_cache
  // throws.
  auto cache = std::make_shared<const RandomxCache>(handle, flags, api);
  api.init_cache(handle, key.data(), key.size());
  return cache;
}

// The cache is needed only until the workers are joined; the dataset keeps no reference to it.
std::expected<std::shared_ptr<const RandomxDataset>, PowError> randomx_dataset_new(const RandomxCache& cache,
                                                                                   std::uint64_t threads,
                                                                                   bool large_pages) {
  const RandomxApi& api = cache.api();
  randomx_dataset* handle = nullptr;
  RandomxFlags flags = cache.flags() | RANDOMX_FLAG_FULL_MEM;
  if (large_pages) {
    handle = api.alloc_dataset(flags | RANDOMX_FLAG_LARGE_PAGES);
    // Recorded only on success, because randomx_vm_new_full reuses these flags and the advice
    // below depends on them.
    if (handle != nullptr) flags |= RANDOMX_FLAG_LARGE_PAGES;
  }
  if (handle == nullptr) handle = api.alloc_dataset(flags);
  if (handle == nullptr) return std::unexpected(randomx_error("the 2 GB dataset couldn't be allocated"));
  // Owned from here, so every early return below releases it.
  auto dataset = std::make_shared<const RandomxDataset>(handle, flags, api);

  const std::uint64_t total = api.dataset_item_count();
  if (large_pages && (flags & RANDOMX_FLAG_LARGE_PAGES) == 0) {
    // Reserved large pages are rare, but transparent huge pages are usually
    // there for the asking. The dataset is read at random, so without them
    // nearly every read misses the TLB; the advice must come before the
    // build touches the memory.
    if (void* memory = api.dataset_memory(handle); memory != nullptr) {
      static_cast<void>(api.advise_huge_pages(memory, total * kRandomxDatasetItemSize));
    }
  }
  // Zero threads becomes 1 and 1,000 becomes 64, which also keeps the division below from dividing
  // by zero.
  const std::uint64_t n = std::clamp<std::uint64_t>(threads, 1, max_dataset_threads);
  const std::uint64_t per = total / n;

  std::atomic<bool> thread_failed{false};
  bool start_failed = false;
  {
    std::vector<std::thread> workers;
    // With room reserved, push_back doesn't have to reallocate and so can't throw while holding a
    // started thread, whose destructor would end the program.
    workers.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t first = per * i;
      // The last worker also takes the remainder: 10 items over 4 threads gives 2, 2, 2 and 4. The
      // ranges don't overlap.
      const std::uint64_t count = i + 1 == n ? total - per * (n - 1) : per;
      // An exception leaving a thread would terminate the program, so it becomes a flag. The
      // captured references stay valid because the workers are joined before the return; first and
      // count are copied since they end with the iteration.
      auto body = [&api, &thread_failed, handle, cache_handle = cache.handle(), first, count]() noexcept {
        try {
          api.init_dataset(handle, cache_handle, first, count);
        } catch (...) {
          thread_failed.store(true, std::memory_order_relaxed);
        }
      };
      try {
        workers.push_back(api.start_thread(body));
      } catch (...) {
        // Threads already running still write into the dataset: they are
        // joined below before it can be released.
        start_failed = true;
        break;
      }
    }
    for (auto& worker : workers) worker.join();
  }
  if (start_failed) return std::unexpected(randomx_error("a dataset thread couldn't be started"));
  // The joins already order the workers' writes before this load, so relaxed is enough.
  if (thread_failed.load(std::memory_order_relaxed)) {
    return std::unexpected(randomx_error("a dataset thread failed"));
  }
  return dataset;
}

std::expected<RandomxVm, PowError> randomx_vm_new_full(std::shared_ptr<const RandomxDataset> dataset) {
  const RandomxApi& api = dataset->api();
  randomx_vm* handle = api.create_vm(dataset->flags(), nullptr, dataset->handle());
  if (handle == nullptr) {
    // The machine's scratchpad may not get large pages even when the dataset did.
    handle = api.create_vm(dataset->flags() & ~RANDOMX_FLAG_LARGE_PAGES, nullptr, dataset->handle());
  }
  if (handle == nullptr) return std::unexpected(randomx_error("the VM couldn't be created"));
  return RandomxVm(RandomxSource{RandomxSource::Full{std::move(dataset)}}, handle, api);
}

// Uses the cache in place of a dataset, which saves memory but computes dataset items while
// hashing.
std::expected<RandomxVm, PowError> randomx_vm_new_light(std::shared_ptr<const RandomxCache> cache) {
  const RandomxApi& api = cache->api();
  randomx_vm* handle = api.create_vm(cache->flags(), cache->handle(), nullptr);
  if (handle == nullptr) return std::unexpected(randomx_error("the VM couldn't be created"));
  return RandomxVm(RandomxSource{RandomxSource::Light{std::move(cache)}}, handle, api);
}

// A hash changes the machine's scratchpad and registers, so two threads must not use one machine
// at the same time.
Hash256 randomx_vm_hash(RandomxVm& vm, std::span<const std::uint8_t> input) {
  Hash256 out;
  vm.api().calculate_hash(vm.handle(), input.data(), input.size(), out.bytes.data());
  return out;
}

}  // namespace mrvd
