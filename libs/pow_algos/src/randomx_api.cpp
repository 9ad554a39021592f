/*
 * Fills the RandomxApi table with thin wrappers over the RandomX library, plus thread start and
 * huge page advice. The cache and dataset code takes such a table as a parameter, so a different
 * one can stand in for the library, for example to make an allocation fail.
 */
#include "mrvd/pow_algos/randomx_api.hpp"

#include <randomx.h>

#include "mrvd/platform/huge_pages.hpp"

namespace mrvd {

namespace {

// A plain cast is enough because the assertions below tie the flag values together.
randomx_flags library_flags(RandomxFlags flags) {
  return static_cast<randomx_flags>(flags);
}

// The lambdas capture nothing, so the whole table is a compile-time constant and needs no start-up
// initialization.
constexpr RandomxApi library_api{
    .get_flags = [] { return static_cast<RandomxFlags>(randomx_get_flags()); },
    .alloc_cache = [](RandomxFlags flags) { return randomx_alloc_cache(library_flags(flags)); },
    .init_cache = [](randomx_cache* cache, const void* key,
                     std::size_t key_size) { randomx_init_cache(cache, key, key_size); },
    .release_cache = [](randomx_cache* cache) { randomx_release_cache(cache); },
    .alloc_dataset = [](RandomxFlags flags) { return randomx_alloc_dataset(library_flags(flags)); },
    .dataset_item_count = [] { return static_cast<std::uint64_t>(randomx_dataset_item_count()); },
    .init_dataset =
        [](randomx_dataset* dataset, randomx_cache* cache, std::uint64_t start_item,
           std::uint64_t item_count) {
          // unsigned long is 32 bits on some platforms, which still suffices: a little over 2 GB
          // in 64-byte items is about 34 million.
          randomx_init_dataset(dataset, cache, static_cast<unsigned long>(start_item),
                               static_cast<unsigned long>(item_count));
        },
    .release_dataset = [](randomx_dataset* dataset) { randomx_release_dataset(dataset); },
    .dataset_memory = [](randomx_dataset* dataset) { return randomx_get_dataset_memory(dataset); },
    .create_vm =
        [](RandomxFlags flags, randomx_cache* cache, randomx_dataset* dataset) {
          return randomx_create_vm(library_flags(flags), cache, dataset);
        },
    .destroy_vm = [](randomx_vm* machine) { randomx_destroy_vm(machine); },
    .calculate_hash = [](randomx_vm* machine, const void* input, std::size_t input_size,
                         void* output) { randomx_calculate_hash(machine, input, input_size, output); },
    .start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); },
    .advise_huge_pages = [](void* memory, std::size_t size) { return advise_huge_pages(memory, size); },
};

// Our flag values must be the library's, since they are passed through as is.
static_assert(RANDOMX_FLAG_LARGE_PAGES == static_cast<RandomxFlags>(::RANDOMX_FLAG_LARGE_PAGES));
static_assert(RANDOMX_FLAG_HARD_AES == static_cast<RandomxFlags>(::RANDOMX_FLAG_HARD_AES));
static_assert(RANDOMX_FLAG_FULL_MEM == static_cast<RandomxFlags>(::RANDOMX_FLAG_FULL_MEM));
static_assert(RANDOMX_FLAG_JIT == static_cast<RandomxFlags>(::RANDOMX_FLAG_JIT));
static_assert(RANDOMX_FLAG_SECURE == static_cast<RandomxFlags>(::RANDOMX_FLAG_SECURE));
static_assert(RANDOMX_FLAG_ARGON2_SSSE3 == static_cast<RandomxFlags>(::RANDOMX_FLAG_ARGON2_SSSE3));
static_assert(RANDOMX_FLAG_ARGON2_AVX2 == static_cast<RandomxFlags>(::RANDOMX_FLAG_ARGON2_AVX2));
// randomx_dataset_new multiplies by this size to get the byte length for the huge page advice, so
// a mismatch would cover the wrong range.
static_assert(kRandomxDatasetItemSize == RANDOMX_DATASET_ITEM_SIZE);

}  // namespace

// The table has static storage, so the objects in randomx.cpp can hold a pointer to it for as long
// as they live.
const RandomxApi& randomx_library_api() noexcept {
  return library_api;
}

}  // namespace mrvd
