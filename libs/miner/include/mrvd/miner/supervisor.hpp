#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/interfaces.hpp"

namespace mrvd {

// The supervisor of one engine: fetches work, publishes jobs, reads the
// sensors, pauses, keeps the hash-rate samples and backs off after failures.
// Its state is private to the one thread that runs it.
class Supervisor {
 public:
  static constexpr std::chrono::milliseconds tick_interval{200};

  Supervisor(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
             std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers);

  // One tick, without the sleep after it; false once the stop flag is set.
  bool tick();
  // Ticks every 200 ms until the stop flag is set.
  void run();

  // The delay the next failure will wait (tests).
  [[nodiscard]] Clock::Duration backoff_delay() const { return backoff_; }
  [[nodiscard]] std::optional<Clock::TimePoint> retry_at() const { return retry_at_; }

 private:
  struct Failure {
    std::string text;
    bool capped = false;
  };
  template <typename T>
  struct ChangeLimiter {
    std::optional<T> last;
    std::optional<Clock::TimePoint> changed_at;
  };

  void sensor_step();
  void publish_or_fail(const std::shared_ptr<const MiningJob>& current);
  std::optional<Failure> fetch_and_publish(const std::shared_ptr<const MiningJob>& current);
  void reset_backoff();
  void sample();

  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<WorkSource> source_;
  std::shared_ptr<HostSensors> sensors_;
  MinerSettings settings_;
  std::uint64_t workers_;
  Clock& clock_;

  std::optional<Clock::TimePoint> last_sensor_step_;
  Clock::TimePoint last_tip_poll_;
  std::optional<Clock::TimePoint> last_sample_;
  std::uint64_t job_counter_ = 0;
  Clock::Duration backoff_;
  std::optional<Clock::TimePoint> retry_at_;
  ChangeLimiter<Hash256> seed_limiter_;
  ChangeLimiter<std::uint64_t> epoch_limiter_;
  ChangeLimiter<std::uint64_t> period_limiter_;
  bool kawpow_seen_ = false;
};

// The supervisor thread's whole body.
void supervisor_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                     std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers);

}  // namespace mrvd
