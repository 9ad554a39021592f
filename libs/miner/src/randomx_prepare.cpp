/*
 * Builds the RandomX source for a seed and places it in the shared engine state. A seed that is
 * already in place returns at once; otherwise the old source is dropped, a cache is built and,
 * where allowed and memory permits, a dataset is made from it. Source and seed are then stored
 * together under one lock, mode and qualifier under another. A failed dataset falls back to the
 * cache alone, while a failed cache returns an error and leaves no source.
 */
#include "mrvd/miner/randomx_prepare.hpp"

#include <utility>

namespace mrvd {

std::expected<void, std::string> randomx_prepare(EngineShared& shared, HostSensors& sensors,
                                                 bool fast_allowed, bool large_pages, std::uint64_t threads,
                                                 const Hash256& seed, const RandomxApi& api) {
  {
    const std::lock_guard lock(shared.randomx_state_lock);
    if (shared.randomx_source && shared.randomx_seed == seed) return {};
  }
  shared.preparing.store(true);
  {
    // Drop the engine's own reference first, so that a previous dataset can
    // go as soon as no worker's machine holds it.
    std::optional<RandomxSource> previous;
    {
      const std::lock_guard lock(shared.randomx_state_lock);
      previous = std::exchange(shared.randomx_source, std::nullopt);
    }
  }

  auto cache = randomx_cache_new(seed.span(), api);
  if (!cache) {
    shared.preparing.store(false);
    return std::unexpected(pow_error_display(cache.error()));
  }

  const std::optional<std::uint64_t> memory = sensors.available_memory();
  // An unknown amount of free memory counts as enough.
  const bool try_fast = fast_allowed && (!memory || *memory >= kFastRandomxMemory);

  RandomxSource source{RandomxSource::Light{*cache}};
  RandomxMode mode = RandomxMode::LowMemory;
  // The qualifier depends on the mode: with LowMemory it says fast mode was allowed but not
  // reached, with Fast that the dataset got large pages.
  bool qualifier = fast_allowed;
  if (try_fast) {
    auto dataset = randomx_dataset_new(**cache, threads, large_pages);
    if (dataset) {
      mode = RandomxMode::Fast;
      qualifier = (*dataset)->large_pages();
      source = RandomxSource{RandomxSource::Full{std::move(*dataset)}};
    } else {
      qualifier = true;
    }
  }
  // The cache is not needed beside a dataset; let it go before returning.
  cache->reset();

  {
    const std::lock_guard lock(shared.randomx_state_lock);
    shared.randomx_seed = seed;
    shared.randomx_source = std::move(source);
  }
  {
    const std::lock_guard lock(shared.randomx_mode_lock);
    shared.randomx_mode = mode;
    shared.randomx_qualifier = qualifier;
  }
  shared.preparing.store(false);
  return {};
}

}  // namespace mrvd
