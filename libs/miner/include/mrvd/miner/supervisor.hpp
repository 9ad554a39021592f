#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/change_limiter.hpp"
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
  // Why a fetch published nothing; `capped` marks the node's refusal to
  // give more work, which empties the slot instead of showing an error.
  struct Failure {
    std::string text;
    bool capped = false;
  };

  [[nodiscard]] bool sensor_step_due();
  void sensor_step();
  [[nodiscard]] bool is_paused();
  void publish_or_fail(const std::shared_ptr<const MiningJob>& current);
  [[nodiscard]] bool new_work_wanted(const MiningJob* current, Clock::TimePoint now, bool in_post_block_wait);
  // Fetches a template, turns it into work, checks it, then re-publishes the
  // last published job when the template is the same, else publishes a new one.
  [[nodiscard]] std::expected<void, Failure> fetch_and_publish(
      const std::shared_ptr<const MiningJob>& current);
  [[nodiscard]] std::expected<Block, Failure> fetch_template();
  [[nodiscard]] std::expected<JobWork, Failure> prepare_work(const Block& block);
  [[nodiscard]] std::expected<void, Failure> check_work(const JobWork& work);
  [[nodiscard]] std::expected<void, Failure> check_randomx_seed(const JobWork::Randomx& randomx);
  [[nodiscard]] std::expected<void, Failure> check_kawpow(const JobWork::Kawpow& kawpow,
                                                          std::optional<std::uint64_t> device_memory);
  [[nodiscard]] bool is_same_job(const MiningJob* job, const Block& block);
  // Puts the last published job back with a fresh time, when the slot still
  // holds `current` (the job or the empty slot this tick found).
  void republish(const std::shared_ptr<const MiningJob>& current, Block block, JobWork work);
  [[nodiscard]] std::expected<void, Failure> publish_new_job(Block block, JobWork work);
  [[nodiscard]] std::shared_ptr<const MiningJob> build_job(Block block, JobWork work, std::uint64_t id);
  void fail(Failure failure);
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
  // The job last put in the slot, also once a worker took it after a hit or
  // a pause withdrew it: the same template brings it back under its id, so the
  // workers go on where they were and a refused block is not found again.
  std::shared_ptr<const MiningJob> published_;
  Clock::Duration backoff_;
  std::optional<Clock::TimePoint> retry_at_;
  ChangeLimiter<Hash256> seed_limiter_;
  ChangeLimiter<std::uint64_t> epoch_limiter_;
  ChangeLimiter<std::uint64_t> period_limiter_;
};

// The supervisor thread's whole body.
void supervisor_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                     std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers);

}  // namespace mrvd
