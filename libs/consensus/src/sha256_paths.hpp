#pragma once

// The two compression paths behind sha256_compress_function.

#include <cstddef>
#include <cstdint>

#include "mrvd/consensus/sha256.hpp"

namespace mrvd::sha256_detail {

inline constexpr const std::uint32_t (&kRoundConstants)[64] = kSha256RoundConstants;

void compress_portable(Sha256Words& state, const std::uint8_t* blocks, std::size_t block_count);
Hash256 sha256d_finish_portable(const Sha256Words& midstate, const std::uint8_t* padded_blocks,
                                std::size_t block_count);
// Only present on x86-64; callers check sha256_shani_supported() first.
void compress_shani(Sha256Words& state, const std::uint8_t* blocks, std::size_t block_count);
Hash256 sha256d_finish_shani(const Sha256Words& midstate, const std::uint8_t* padded_blocks,
                             std::size_t block_count);

}  // namespace mrvd::sha256_detail
