#pragma once

// The KawPow core over the Ethash epoch structures: light contexts and the
// hash. The owned, checked interface is in kawpow.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mrvd/consensus/hash.hpp"

namespace mrvd {

inline constexpr std::uint64_t kawpow_epoch_length = 7500;
inline constexpr std::uint64_t kawpow_period_length = 3;
inline constexpr std::size_t kawpow_l1_cache_words = 4096;

// One 512-bit light-cache item as sixteen 32-bit words.
using KawpowItem512 = std::array<std::uint32_t, 16>;
// One 2,048-bit dataset item: four consecutive 512-bit items.
using KawpowItem2048 = std::array<std::uint32_t, 64>;

// One epoch's light context. It sits at the start of a single zero-filled
// allocation that also holds the light cache and the L1 cache, which the two
// pointers address. Read-only once made; full_dataset is always null.
struct KawpowEpochContext {
  std::int32_t epoch_number;
  std::int32_t light_cache_num_items;
  const KawpowItem512* light_cache;
  const std::uint32_t* l1_cache;
  std::int32_t full_dataset_num_items;
  const void* full_dataset;
};

// Allocates count x size zero-filled bytes or returns null; the memory is
// given back with std::free.
using KawpowAllocator = void* (*)(std::size_t count, std::size_t size);

// The largest prime not above n (0 below 2).
[[nodiscard]] std::uint32_t kawpow_largest_prime(std::uint32_t n) noexcept;
// Item counts of an epoch: 64-byte light-cache items, 128-byte dataset items.
[[nodiscard]] std::uint32_t kawpow_light_cache_items(std::uint32_t epoch) noexcept;
[[nodiscard]] std::uint32_t kawpow_full_dataset_items(std::uint32_t epoch) noexcept;
// 32 zero bytes hashed with Keccak-256 `epoch` times.
[[nodiscard]] Hash256 kawpow_epoch_seed(std::uint32_t epoch) noexcept;

// Builds the light context of `epoch` (0..32639, unchecked here) on the
// calling thread; null when the allocation fails.
[[nodiscard]] KawpowEpochContext* kawpow_light_context_create(
    std::int32_t epoch, KawpowAllocator allocate = std::calloc) noexcept;
// Frees a context of kawpow_light_context_create (null is fine).
void kawpow_light_context_destroy(KawpowEpochContext* context) noexcept;

struct KawpowLightCache {
  const KawpowItem512* items;
  std::int32_t num_items;
};
[[nodiscard]] KawpowLightCache kawpow_context_light_cache(const KawpowEpochContext& context) noexcept;
[[nodiscard]] std::int32_t kawpow_context_dataset_items(const KawpowEpochContext& context) noexcept;

// The 2,048-bit dataset item `index`, computed from the light cache.
[[nodiscard]] KawpowItem2048 kawpow_dataset_item_2048(const KawpowEpochContext& context,
                                                      std::uint32_t index) noexcept;

// One KawPow hash; block_number must lie in the context's epoch (unchecked
// here). Writes the mix hash, then the final hash.
void kawpow_compute(const KawpowEpochContext& context, std::int32_t block_number,
                    std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,
                    std::span<std::uint8_t, 32> mix_out, std::span<std::uint8_t, 32> final_out) noexcept;

}  // namespace mrvd
