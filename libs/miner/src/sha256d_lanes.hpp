#pragma once

// The two paths behind sha256d_lanes_function.

#include <cstdint>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"

namespace mrvd::sha256d_detail {

void hash_nonces_portable(const Sha256d& work, const std::uint64_t* nonces, Hash256* digests);
// Only present on x86-64; callers check sha256_shani_supported() first.
void hash_nonces_shani(const Sha256d& work, const std::uint64_t* nonces, Hash256* digests);

}  // namespace mrvd::sha256d_detail
