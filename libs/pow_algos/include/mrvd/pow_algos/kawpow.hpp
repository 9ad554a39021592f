#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "mrvd/consensus/hash.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"
#include "mrvd/pow_algos/pow_error.hpp"

namespace mrvd {

// Owner of one epoch's light context; frees its single allocation when
// destroyed. Immutable, so any number of threads may hash with it at once.
class KawpowContext {
 public:
  // Takes over a context made by kawpow_light_context_create for `epoch`.
  KawpowContext(KawpowEpochContext* context, std::uint64_t epoch) noexcept
      : context_(context), epoch_(epoch) {}
  KawpowContext(KawpowContext&& other) noexcept
      : context_(std::exchange(other.context_, nullptr)), epoch_(other.epoch_) {}
  KawpowContext& operator=(KawpowContext&& other) noexcept {
    if (this != &other) {
      kawpow_light_context_destroy(std::exchange(context_, std::exchange(other.context_, nullptr)));
      epoch_ = other.epoch_;
    }
    return *this;
  }
  KawpowContext(const KawpowContext&) = delete;
  KawpowContext& operator=(const KawpowContext&) = delete;
  ~KawpowContext() { kawpow_light_context_destroy(context_); }

  [[nodiscard]] const KawpowEpochContext& core() const noexcept { return *context_; }
  [[nodiscard]] std::uint64_t epoch() const noexcept { return epoch_; }

 private:
  KawpowEpochContext* context_;
  std::uint64_t epoch_;
};

// Builds the light context of `epoch` on the calling thread (about 16 MiB at
// epoch 0, 128 KiB more per epoch). Errors: KawpowEpochTooLarge above 32639
// (nothing allocated), KawpowContextAlloc when memory is refused.
[[nodiscard]] std::expected<KawpowContext, PowError> kawpow_context_new(
    std::uint64_t epoch, KawpowAllocator allocate = std::calloc);

// The light cache bytes, as uploaded to a GPU (item count x 64).
[[nodiscard]] std::span<const std::uint8_t> kawpow_light_cache(const KawpowContext& context) noexcept;
// The full dataset's count of 128-byte items.
[[nodiscard]] std::uint64_t kawpow_dataset_items(const KawpowContext& context) noexcept;

// A KawPow result: the mix hash, then the final hash (compared with a target
// as a big-endian number).
struct KawpowHash {
  Hash256 mix_hash;
  Hash256 final_hash;

  friend bool operator==(const KawpowHash&, const KawpowHash&) = default;
};

// Errors, checked in this order before any hashing: KawpowWrongEpoch when
// block_number / 7,500 is not the context's epoch, KawpowHeightTooLarge from 2^31.
[[nodiscard]] std::expected<KawpowHash, PowError> kawpow_hash(const KawpowContext& context,
                                                              std::uint64_t block_number,
                                                              const Hash256& header_hash,
                                                              std::uint64_t nonce);

}  // namespace mrvd
