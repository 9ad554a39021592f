#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace mrvd {

// Monotonic time and sleeping, behind an interface so that the engine's
// timing rules run under a scripted clock in tests. Implementations must be
// safe to call from several threads at once.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  [[nodiscard]] virtual TimePoint now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The process's steady clock and real sleeping; one shared object.
[[nodiscard]] std::shared_ptr<Clock> steady_clock_source();

// Whole seconds and whole milliseconds of an interval, truncating; a
// negative interval counts as zero.
[[nodiscard]] std::uint64_t whole_seconds(Clock::Duration duration);
[[nodiscard]] std::uint64_t whole_milliseconds(Clock::Duration duration);

}  // namespace mrvd
