/*
 * Hands each hash to the compute function of the selected instruction-set path, which writes the
 * mix and final hashes into the caller's buffers.
 */
#include "mrvd/pow_algos/kawpow_core.hpp"
#include "mrvd/pow_algos/kawpow_paths.hpp"

namespace mrvd {

void kawpow_compute(const KawpowEpochContext& context, std::int32_t block_number,
                    std::span<const std::uint8_t, 32> header_hash, std::uint64_t nonce,
                    std::span<std::uint8_t, 32> mix_out, std::span<std::uint8_t, 32> final_out) noexcept {
  kawpow_selected_functions().compute(context, block_number, header_hash, nonce, mix_out, final_out);
}

}  // namespace mrvd
