#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/pow_algos/randomx_api.hpp"

namespace mrvd {

// Free memory needed before the full dataset is tried: 178 x 2^24 bytes.
inline constexpr std::uint64_t kFastRandomxMemory = 2'986'344'448ULL;

// Makes the engine's RandomX source for `seed`: the cache, and the full
// dataset (built on `threads` threads) when fast mode is allowed and memory
// suffices; records the mode. Returns at once when `seed` is already
// prepared. Runs on the caller's thread and holds no engine lock while it
// builds. On failure, the failure's text (only the cache can
// fail: a failed dataset falls back to light mode). `api` stands in for the
// library in tests.
[[nodiscard]] std::expected<void, std::string> randomx_prepare(EngineShared& shared, HostSensors& sensors,
                                                               bool fast_allowed, bool large_pages,
                                                               std::uint64_t threads, const Hash256& seed,
                                                               const RandomxApi& api = randomx_library_api());

}  // namespace mrvd
