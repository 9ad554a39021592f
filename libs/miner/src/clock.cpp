/*
 * Supplies the process-wide steady clock used when no other is given, and turns durations into
 * whole seconds or milliseconds.
 */
#include "mrvd/miner/clock.hpp"

#include <thread>

namespace mrvd {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> steady_clock_source() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

// Zero and negative durations give 0, since a negative count cast to unsigned would become huge;
// fractions are cut, so 1,999 ms gives 1.
std::uint64_t whole_seconds(Clock::Duration duration) {
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::uint64_t whole_milliseconds(Clock::Duration duration) {
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace mrvd
