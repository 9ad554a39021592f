/*
 * Turns a PowError into display text by visiting its variant with one overload per error kind.
 */
#include "mrvd/pow_algos/pow_error.hpp"

#include <fmt/format.h>

namespace mrvd {

namespace {

// std::visit needs a matching overload for each alternative, so a kind added to the variant
// without one here stops the build. The context tests compare some of these texts word for word.
struct Render {
  std::string operator()(const PowError::Randomx& e) const { return fmt::format("RandomX: {}", e.text); }
  std::string operator()(const PowError::KawpowHeightTooLarge& e) const {
    return fmt::format("KawPow: height {} is beyond the reference's block numbers (2^31)", e.block_number);
  }
  std::string operator()(const PowError::KawpowContextAlloc& e) const {
    return fmt::format("KawPow: the epoch {} context couldn't be allocated", e.epoch);
  }
  std::string operator()(const PowError::KawpowEpochTooLarge& e) const {
    return fmt::format("KawPow: epoch {} is past the last one the reference handles ({})", e.epoch,
                       kawpow_max_epoch);
  }
  std::string operator()(const PowError::KawpowWrongEpoch& e) const {
    return fmt::format("KawPow: height {} isn't in epoch {}", e.block_number, e.epoch);
  }
};

}  // namespace

std::string pow_error_display(const PowError& error) {
  return std::visit(Render{}, error.kind);
}

}  // namespace mrvd
