#pragma once

#include <chrono>
#include <optional>

#include "mrvd/miner/clock.hpp"

namespace mrvd {

// Holds back a value that changes again too soon after its last accepted
// change, so a node flapping between two values cannot make the engine
// rebuild its expensive state on every template. A refused value records
// nothing: the interval counts from the last accepted change.
template <typename T>
class ChangeLimiter {
 public:
  explicit constexpr ChangeLimiter(std::chrono::seconds min_interval) : min_interval_(min_interval) {}

  // False when `value` differs from the last accepted one and fewer than the
  // interval's whole seconds have passed since that was accepted.
  [[nodiscard]] bool allows(const T& value, Clock::TimePoint now) const {
    if (!last_ || *last_ == value) return true;
    return whole_seconds(now - changed_at_) >= static_cast<std::uint64_t>(min_interval_.count());
  }

  // Takes `value` as accepted; the time counts only when it is a change.
  void accept(const T& value, Clock::TimePoint now) {
    if (last_ == value) return;
    last_ = value;
    changed_at_ = now;
  }

  [[nodiscard]] std::chrono::seconds min_interval() const { return min_interval_; }

 private:
  std::chrono::seconds min_interval_;
  std::optional<T> last_;
  Clock::TimePoint changed_at_{};
};

}  // namespace mrvd
