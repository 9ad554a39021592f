#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

// The RandomX library's opaque handles, as its own header declares them.
struct randomx_cache;
struct randomx_dataset;
struct randomx_vm;

namespace mrvd {

// A set of RandomX library flags; the values are the library's own.
using RandomxFlags = std::uint32_t;

inline constexpr RandomxFlags RANDOMX_FLAG_DEFAULT = 0;
inline constexpr RandomxFlags RANDOMX_FLAG_LARGE_PAGES = 1;
inline constexpr RandomxFlags RANDOMX_FLAG_HARD_AES = 2;
inline constexpr RandomxFlags RANDOMX_FLAG_FULL_MEM = 4;
inline constexpr RandomxFlags RANDOMX_FLAG_JIT = 8;
inline constexpr RandomxFlags RANDOMX_FLAG_SECURE = 16;
inline constexpr RandomxFlags RANDOMX_FLAG_ARGON2_SSSE3 = 32;
inline constexpr RandomxFlags RANDOMX_FLAG_ARGON2_AVX2 = 64;

// Bytes per dataset item: a dataset's memory is its item count times this.
inline constexpr std::size_t kRandomxDatasetItemSize = 64;

// The entry points the RandomX wrappers call. randomx_library_api() is the
// library itself; tests pass their own table to make any call fail. A table
// must outlive every handle made through it (handles release through it).
struct RandomxApi {
  RandomxFlags (*get_flags)();
  randomx_cache* (*alloc_cache)(RandomxFlags flags);
  void (*init_cache)(randomx_cache* cache, const void* key, std::size_t key_size);
  void (*release_cache)(randomx_cache* cache);
  randomx_dataset* (*alloc_dataset)(RandomxFlags flags);
  std::uint64_t (*dataset_item_count)();
  void (*init_dataset)(randomx_dataset* dataset, randomx_cache* cache, std::uint64_t start_item,
                       std::uint64_t item_count);
  void (*release_dataset)(randomx_dataset* dataset);
  // The dataset's memory (the library's randomx_get_dataset_memory); may be
  // null, and then nothing is advised on it.
  void* (*dataset_memory)(randomx_dataset* dataset);
  randomx_vm* (*create_vm)(RandomxFlags flags, randomx_cache* cache, randomx_dataset* dataset);
  void (*destroy_vm)(randomx_vm* machine);
  void (*calculate_hash)(randomx_vm* machine, const void* input, std::size_t input_size, void* output);
  // Starts one dataset-initialisation thread; may throw std::system_error
  // like the std::thread constructor it stands for.
  std::thread (*start_thread)(std::function<void()> body);
  // Advises transparent huge pages on memory before it is first written
  // (advise_huge_pages of the platform layer); true when the advice was taken.
  bool (*advise_huge_pages)(void* memory, std::size_t size);
};

[[nodiscard]] const RandomxApi& randomx_library_api() noexcept;

}  // namespace mrvd
