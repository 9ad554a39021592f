#include <algorithm>
#include <bit>
#include <new>

#include "mrvd/pow_algos/kawpow_core.hpp"
#include "mrvd/pow_algos/keccak.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t light_cache_init_items = 262'144;
constexpr std::uint64_t light_cache_growth_items = 2'048;
constexpr std::uint64_t full_dataset_init_items = 8'388'608;
constexpr std::uint64_t full_dataset_growth_items = 65'536;
constexpr int light_cache_rounds = 3;
constexpr std::uint32_t dataset_parents = 512;
// The header is padded so that the light cache starts on a 64-byte boundary
// of the allocation.
constexpr std::size_t header_bytes = 64;
static_assert(sizeof(KawpowEpochContext) <= header_bytes);
// Items are kept as native words and handed out as bytes, which must be the
// little-endian bytes of those words.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t fnv1(std::uint32_t u, std::uint32_t v) noexcept { return (u * 0x01000193u) ^ v; }

KawpowItem512 xor_items(const KawpowItem512& a, const KawpowItem512& b) noexcept {
  KawpowItem512 out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = a[k] ^ b[k];
  return out;
}

void build_light_cache(KawpowItem512* cache, std::uint32_t n, const Hash256& seed) noexcept {
  const auto first = keccak512(seed.bytes);
  for (std::size_t k = 0; k < 16; ++k) {
    cache[0][k] = static_cast<std::uint32_t>(first[4 * k]) | static_cast<std::uint32_t>(first[4 * k + 1]) << 8 |
                  static_cast<std::uint32_t>(first[4 * k + 2]) << 16 |
                  static_cast<std::uint32_t>(first[4 * k + 3]) << 24;
  }
  for (std::uint32_t i = 1; i < n; ++i) cache[i] = keccak512_words(cache[i - 1]);
  for (int round = 0; round < light_cache_rounds; ++round) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t v = cache[i][0] % n;
      const std::uint32_t w = static_cast<std::uint32_t>((std::uint64_t{n} + i - 1) % n);
      cache[i] = keccak512_words(xor_items(cache[w], cache[v]));
    }
  }
}

// The four 512-bit items of one 2,048-bit item are computed side by side so
// that their parent reads overlap.
struct ItemMix {
  KawpowItem512 mix;
  std::uint32_t seed;
};

}  // namespace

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

std::uint32_t kawpow_full_dataset_items(std::uint32_t epoch) noexcept {
  return kawpow_largest_prime(
      static_cast<std::uint32_t>(full_dataset_init_items + full_dataset_growth_items * std::uint64_t{epoch}));
}

Hash256 kawpow_epoch_seed(std::uint32_t epoch) noexcept {
  Hash256 seed;
  for (std::uint32_t i = 0; i < epoch; ++i) seed.bytes = keccak256(seed.bytes);
  return seed;
}

KawpowItem2048 kawpow_dataset_item_2048(const KawpowEpochContext& context, std::uint32_t index) noexcept {
  const KawpowItem512* cache = context.light_cache;
  const auto n = static_cast<std::uint32_t>(context.light_cache_num_items);
  std::array<ItemMix, 4> items;
  for (std::uint32_t q = 0; q < 4; ++q) {
    // Indices of 512-bit items stay below 2^32 for every epoch handled.
    const std::uint32_t item_index = index * 4 + q;
    items[q].seed = item_index;
    items[q].mix = cache[item_index % n];
    items[q].mix[0] ^= item_index;
    items[q].mix = keccak512_words(items[q].mix);
  }
  for (std::uint32_t j = 0; j < dataset_parents; ++j) {
    for (auto& item : items) {
      const std::uint32_t parent = fnv1(item.seed ^ j, item.mix[j % 16]) % n;
      const KawpowItem512& p = cache[parent];
      for (std::size_t k = 0; k < 16; ++k) item.mix[k] = fnv1(item.mix[k], p[k]);
    }
  }
  KawpowItem2048 out;
  for (std::size_t q = 0; q < 4; ++q) {
    const auto final_mix = keccak512_words(items[q].mix);
    std::copy(final_mix.begin(), final_mix.end(), out.begin() + static_cast<std::ptrdiff_t>(16 * q));
  }
  return out;
}

KawpowEpochContext* kawpow_light_context_create(std::int32_t epoch, KawpowAllocator allocate) noexcept {
  const auto e = static_cast<std::uint32_t>(epoch);
  const std::uint32_t light_items = kawpow_light_cache_items(e);
  const std::uint32_t full_items = kawpow_full_dataset_items(e);
  const std::size_t light_bytes = std::size_t{light_items} * sizeof(KawpowItem512);
  const std::size_t total = header_bytes + light_bytes + kawpow_l1_cache_words * sizeof(std::uint32_t);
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
  build_light_cache(light_cache, light_items, kawpow_epoch_seed(e));
  constexpr std::uint32_t l1_items = kawpow_l1_cache_words / std::tuple_size_v<KawpowItem2048>;
  for (std::uint32_t i = 0; i < l1_items; ++i) {
    const auto item = kawpow_dataset_item_2048(*context, i);
    std::copy(item.begin(), item.end(), l1_cache + std::size_t{i} * item.size());
  }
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
