/*
 * Puts range checks in front of the KawPow core and turns its failures into PowError values. A
 * context is built for one epoch, and kawpow_hash takes only block numbers of that epoch, so
 * callers need a new context when the epoch changes.
 */
#include "mrvd/pow_algos/kawpow.hpp"

namespace mrvd {

namespace {

constexpr std::uint64_t max_block_number = std::uint64_t{1} << 31;

}  // namespace

std::expected<KawpowContext, PowError> kawpow_context_new(std::uint64_t epoch, KawpowAllocator allocate) {
  // Tested before the narrowing cast, which would otherwise turn an epoch of 2^32 into 0.
  if (epoch > kawpow_max_epoch) return std::unexpected(PowError{PowError::KawpowEpochTooLarge{epoch}});
  KawpowEpochContext* context = kawpow_light_context_create(static_cast<std::int32_t>(epoch), allocate);
  if (context == nullptr) return std::unexpected(PowError{PowError::KawpowContextAlloc{epoch}});
  return KawpowContext(context, epoch);
}

std::span<const std::uint8_t> kawpow_light_cache(const KawpowContext& context) noexcept {
  const auto cache = kawpow_context_light_cache(context.core());
  // A negative count would become a huge size once cast, so it gives an empty span instead.
  if (cache.num_items < 0) return {};
  return {reinterpret_cast<const std::uint8_t*>(cache.items),
          static_cast<std::size_t>(cache.num_items) * sizeof(KawpowItem512)};
}

std::uint64_t kawpow_dataset_items(const KawpowContext& context) noexcept {
  const std::int32_t items = kawpow_context_dataset_items(context.core());
  return items < 0 ? 0 : static_cast<std::uint64_t>(items);
}

std::expected<KawpowHash, PowError> kawpow_hash(const KawpowContext& context, std::uint64_t block_number,
                                                const Hash256& header_hash, std::uint64_t nonce) {
  if (block_number / kawpow_epoch_length != context.epoch()) {
    return std::unexpected(PowError{PowError::KawpowWrongEpoch{block_number, context.epoch()}});
  }
  // The core takes a signed 32-bit block number, so 2^31 - 1 is the highest that keeps its value
  // in the cast below.
  if (block_number >= max_block_number) {
    return std::unexpected(PowError{PowError::KawpowHeightTooLarge{block_number}});
  }
  KawpowHash result;
  kawpow_compute(context.core(), static_cast<std::int32_t>(block_number), header_hash.span(), nonce,
                 result.mix_hash.bytes, result.final_hash.bytes);
  return result;
}

}  // namespace mrvd
