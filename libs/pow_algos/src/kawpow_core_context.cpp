/*
 * Sizes, allocates and fills the memory that hashing needs for one epoch. The epoch number gives
 * two prime item counts and a seed; a single allocation then holds the header, the light cache and
 * the L1 cache in that order, and the selected path's build_caches fills both caches. The full
 * dataset is only counted here, and its pointer stays null. Because the header sits at the front,
 * freeing the context releases the caches with it.
 */
#include <bit>
#include <new>

#include "mrvd/platform/huge_pages.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"
#include "mrvd/pow_algos/kawpow_paths.hpp"
#include "mrvd/pow_algos/keccak.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t light_cache_init_items = 262'144;
constexpr std::uint64_t light_cache_growth_items = 2'048;
constexpr std::uint64_t full_dataset_init_items = 8'388'608;
constexpr std::uint64_t full_dataset_growth_items = 65'536;
// The header is padded so that the light cache starts on a 64-byte boundary
// of the allocation.
constexpr std::size_t header_bytes = 64;
static_assert(sizeof(KawpowEpochContext) <= header_bytes);
// Items are kept as native words and handed out as bytes, which must be the
// little-endian bytes of those words.
static_assert(std::endian::native == std::endian::little);

}  // namespace

// Largest prime not above n, or 0 when there is none. Odd candidates are tried downwards by trial
// division: 10 starts at 9, which 3 divides, and ends at 7. The search cannot pass 3, which has no
// divisor to test.
std::uint32_t kawpow_largest_prime(std::uint32_t n) noexcept {
  if (n < 2) return 0;
  if (n == 2) return 2;
  std::uint64_t candidate = n % 2 == 0 ? n - 1 : n;
  for (;;) {
    bool prime = true;
    for (std::uint64_t d = 3; d * d <= candidate; d += 2) {
      if (candidate % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return static_cast<std::uint32_t>(candidate);
    candidate -= 2;
  }
}

std::uint32_t kawpow_light_cache_items(std::uint32_t epoch) noexcept {
  return kawpow_largest_prime(
      static_cast<std::uint32_t>(light_cache_init_items + light_cache_growth_items * std::uint64_t{epoch}));
}

// At epoch 32639, the highest one accepted, the bound is 2,147,418,112, so the count still fits
// the signed 32-bit field of the context.
std::uint32_t kawpow_full_dataset_items(std::uint32_t epoch) noexcept {
  return kawpow_largest_prime(
      static_cast<std::uint32_t>(full_dataset_init_items + full_dataset_growth_items * std::uint64_t{epoch}));
}

Hash256 kawpow_epoch_seed(std::uint32_t epoch) noexcept {
  Hash256 seed;
  // Seeds form a chain, so epoch n costs n Keccak-256 calls.
  for (std::uint32_t i = 0; i < epoch; ++i) seed.bytes = keccak256(seed.bytes);
  return seed;
}

KawpowItem2048 kawpow_dataset_item_2048(const KawpowEpochContext& context, std::uint32_t index) noexcept {
  return kawpow_selected_functions().dataset_item_2048(context, index);
}

KawpowEpochContext* kawpow_light_context_create(std::int32_t epoch, KawpowAllocator allocate) noexcept {
  const auto e = static_cast<std::uint32_t>(epoch);
  const std::uint32_t light_items = kawpow_light_cache_items(e);
  const std::uint32_t full_items = kawpow_full_dataset_items(e);
  const std::size_t light_bytes = std::size_t{light_items} * sizeof(KawpowItem512);
  const std::size_t total = header_bytes + light_bytes + kawpow_l1_cache_words * sizeof(std::uint32_t);
  // The allocator must return memory that std::free accepts, since kawpow_light_context_destroy
  // releases it that way.
  auto* memory = static_cast<unsigned char*>(allocate(1, total));
  if (memory == nullptr) return nullptr;

  auto* light_cache = reinterpret_cast<KawpowItem512*>(memory + header_bytes);
  auto* l1_cache = reinterpret_cast<std::uint32_t*>(memory + header_bytes + light_bytes);
  auto* context = new (memory) KawpowEpochContext{
      .epoch_number = epoch,
      .light_cache_num_items = static_cast<std::int32_t>(light_items),
      .light_cache = light_cache,
      .l1_cache = l1_cache,
      .full_dataset_num_items = static_cast<std::int32_t>(full_items),
      .full_dataset = nullptr,
  };
  // Every hash reads the light cache at random, 64 bytes at a time.
  static_cast<void>(advise_huge_pages(light_cache, light_bytes));
  // Has to follow the huge-page advice, which is meant for memory not yet written. Refused advice
  // is ignored because it changes no result.
  kawpow_selected_functions().build_caches(light_cache, light_items, kawpow_epoch_seed(e), l1_cache);
  return context;
}

void kawpow_light_context_destroy(KawpowEpochContext* context) noexcept {
  if (context != nullptr) {
    context->~KawpowEpochContext();
    std::free(context);
  }
}

KawpowLightCache kawpow_context_light_cache(const KawpowEpochContext& context) noexcept {
  return {context.light_cache, context.light_cache_num_items};
}

std::int32_t kawpow_context_dataset_items(const KawpowEpochContext& context) noexcept {
  return context.full_dataset_num_items;
}

}  // namespace mrvd
