#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace mrvd {

// The failure of every proof-of-work wrapper (RandomX and KawPow). Each
// variant carries its data; pow_error_display renders the text shown to the user.
struct PowError {
  struct Randomx {
    std::string text;
  };
  struct KawpowHeightTooLarge {
    std::uint64_t block_number;
  };
  struct KawpowContextAlloc {
    std::uint64_t epoch;
  };
  struct KawpowEpochTooLarge {
    std::uint64_t epoch;
  };
  struct KawpowWrongEpoch {
    std::uint64_t block_number;
    std::uint64_t epoch;
  };

  std::variant<Randomx, KawpowHeightTooLarge, KawpowContextAlloc, KawpowEpochTooLarge, KawpowWrongEpoch> kind;
};

// The highest KawPow epoch handled; epochs above it are refused.
inline constexpr std::uint64_t kawpow_max_epoch = 32639;

[[nodiscard]] std::string pow_error_display(const PowError& error);

}  // namespace mrvd
