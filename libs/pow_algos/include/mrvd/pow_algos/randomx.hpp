#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include "mrvd/consensus/hash.hpp"
#include "mrvd/pow_algos/pow_error.hpp"
#include "mrvd/pow_algos/randomx_api.hpp"

namespace mrvd {

// Owner of one library cache; releases it when destroyed. Shared between
// threads as std::shared_ptr<const RandomxCache> (an atomic reference count);
// read-only once made, so any number of threads may use it at once.
class RandomxCache {
 public:
  RandomxCache(randomx_cache* handle, RandomxFlags flags, const RandomxApi& api) noexcept
      : handle_(handle), flags_(flags), api_(&api) {}
  RandomxCache(const RandomxCache&) = delete;
  RandomxCache& operator=(const RandomxCache&) = delete;
  ~RandomxCache();

  [[nodiscard]] randomx_cache* handle() const noexcept { return handle_; }
  // The flags the cache was allocated with (the library's recommendation).
  [[nodiscard]] RandomxFlags flags() const noexcept { return flags_; }
  [[nodiscard]] const RandomxApi& api() const noexcept { return *api_; }

 private:
  randomx_cache* handle_;
  RandomxFlags flags_;
  const RandomxApi* api_;
};

// Owner of one 2 GB library dataset; shared like the cache. It does not keep
// the cache it was built from.
class RandomxDataset {
 public:
  RandomxDataset(randomx_dataset* handle, RandomxFlags flags, const RandomxApi& api) noexcept
      : handle_(handle), flags_(flags), api_(&api) {}
  RandomxDataset(const RandomxDataset&) = delete;
  RandomxDataset& operator=(const RandomxDataset&) = delete;
  ~RandomxDataset();

  [[nodiscard]] randomx_dataset* handle() const noexcept { return handle_; }
  // The cache's flags plus RANDOMX_FLAG_FULL_MEM, plus RANDOMX_FLAG_LARGE_PAGES
  // when large pages were granted.
  [[nodiscard]] RandomxFlags flags() const noexcept { return flags_; }
  [[nodiscard]] bool large_pages() const noexcept { return (flags_ & RANDOMX_FLAG_LARGE_PAGES) != 0; }
  [[nodiscard]] const RandomxApi& api() const noexcept { return *api_; }

 private:
  randomx_dataset* handle_;
  RandomxFlags flags_;
  const RandomxApi* api_;
};

// What a machine reads: a cache (light mode) or a dataset (full mode). It
// keeps that memory alive for as long as the machine exists.
struct RandomxSource {
  struct Light {
    std::shared_ptr<const RandomxCache> cache;
  };
  struct Full {
    std::shared_ptr<const RandomxDataset> dataset;
  };
  std::variant<Light, Full> kind;
};

// One virtual machine; used by one thread at a time and never shared.
// Destroying it destroys the machine first, then drops its source reference.
class RandomxVm {
 public:
  RandomxVm(RandomxSource source, randomx_vm* handle, const RandomxApi& api) noexcept
      : source_(std::move(source)), handle_(handle), api_(&api) {}
  RandomxVm(RandomxVm&& other) noexcept;
  RandomxVm& operator=(RandomxVm&& other) noexcept;
  RandomxVm(const RandomxVm&) = delete;
  RandomxVm& operator=(const RandomxVm&) = delete;
  ~RandomxVm();

  [[nodiscard]] randomx_vm* handle() const noexcept { return handle_; }
  [[nodiscard]] const RandomxSource& source() const noexcept { return source_; }
  [[nodiscard]] const RandomxApi& api() const noexcept { return *api_; }

 private:
  void destroy() noexcept;

  RandomxSource source_;
  randomx_vm* handle_;
  const RandomxApi* api_;
};

// Allocates and initialises a cache for `key` with the library's recommended
// flags (never large pages). Errors: "the cache couldn't be allocated".
// Everything made from the cache goes through the same entry-point table.
[[nodiscard]] std::expected<std::shared_ptr<const RandomxCache>, PowError> randomx_cache_new(
    std::span<const std::uint8_t> key, const RandomxApi& api = randomx_library_api());

// Builds the full dataset from `cache` on `threads` threads (clamped to
// 1..64), trying large pages first when `large_pages` is set; when those are
// refused, transparent huge pages are advised on the plain memory instead
// (the dataset's flags still say no large pages). Returns only after every
// thread has finished; on failure nothing is left allocated.
[[nodiscard]] std::expected<std::shared_ptr<const RandomxDataset>, PowError> randomx_dataset_new(
    const RandomxCache& cache, std::uint64_t threads, bool large_pages);

// A full-mode machine over `dataset`, retried once without large pages.
// On failure the dataset reference handed in is released.
[[nodiscard]] std::expected<RandomxVm, PowError> randomx_vm_new_full(
    std::shared_ptr<const RandomxDataset> dataset);

// A light-mode machine over `cache`, not retried. On failure the cache
// reference handed in is released.
[[nodiscard]] std::expected<RandomxVm, PowError> randomx_vm_new_light(
    std::shared_ptr<const RandomxCache> cache);

// The library's 32 output bytes for `input`, unchanged.
[[nodiscard]] Hash256 randomx_vm_hash(RandomxVm& vm, std::span<const std::uint8_t> input);

}  // namespace mrvd
