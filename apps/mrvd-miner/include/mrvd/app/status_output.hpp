#pragma once

#include <cstdint>
#include <string>

#include "mrvd/app/log_format.hpp"
#include "mrvd/miner/engine.hpp"

namespace mrvd {

// "0 H/s", "1.23 kH/s", "4.50 MH/s", "1.00 GH/s": two decimals, the exact
// value rounded to the nearest hundredth (a tie to the even digit).
[[nodiscard]] std::string format_hash_rate(std::uint64_t hashes_per_second);

// The one status line of a lane, newline included.
[[nodiscard]] std::string lane_status_line(const EngineStatus& status, LogFormat format);
// The final line of a run, newline included.
[[nodiscard]] std::string stopped_summary_line(const EngineStatus& status, std::uint64_t seconds,
                                               LogFormat format);

// Both write their line to standard output in one piece and flush it.
void print_lane_status(const EngineStatus& status, LogFormat format);
void print_stopped_summary(const EngineStatus& status, std::uint64_t seconds, LogFormat format);

}  // namespace mrvd
