#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/engine.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/mining_job.hpp"
#include "mrvd/pow_algos/randomx.hpp"

namespace mrvd {

struct HashSample {
  Clock::TimePoint at;
  std::uint64_t total = 0;
};

// The state one engine's supervisor, workers and status readers share. Each
// field sits under the guard named beside it; a thread holds one of these
// locks at a time, except the status snapshot (RandomX mode, then pause
// reason or temperature, then last error).
struct EngineShared {
  EngineShared(std::shared_ptr<GpuLane> lane, std::shared_ptr<Clock> clock);

  // The GPU engine's lane; absent on the processor engine. Fixed at start.
  const std::shared_ptr<GpuLane> gpu_lane;
  // The clock every thread of the engine reads and sleeps with.
  const std::shared_ptr<Clock> clock;
  // The RandomX library's entry points (a stand-in in tests); set before the
  // threads start.
  const RandomxApi* randomx_api = &randomx_library_api();

  std::mutex last_error_lock;
  std::optional<std::string> last_error;
  // Set once a thread body has ended on a failure: its text then stays the
  // last error for the rest of the run, so a dead lane never looks healthy.
  bool thread_failed = false;

  std::mutex job_slot_lock;
  std::shared_ptr<const MiningJob> job_slot;

  std::atomic<std::uint64_t> total_hashes{0};
  std::atomic<std::uint64_t> blocks_found{0};

  std::mutex last_block_time_lock;
  std::optional<Clock::TimePoint> last_block_time;

  std::mutex hash_samples_lock;
  std::deque<HashSample> hash_samples;

  std::mutex randomx_state_lock;
  Hash256 randomx_seed;
  std::optional<RandomxSource> randomx_source;

  std::mutex temperature_lock;
  std::optional<float> temperature;

  std::mutex randomx_mode_lock;
  RandomxMode randomx_mode = RandomxMode::None;
  bool randomx_qualifier = false;

  std::atomic<bool> stop{false};
  std::atomic<bool> need_new_work{false};
  // Workers that took a job after a hit and wait for the node's answer to
  // its block. Raised under the job-slot lock as the job is taken, lowered
  // once the answer is recorded; while it is not 0 the supervisor fetches
  // nothing, so the same block is not found and sent again.
  std::atomic<std::uint64_t> submissions_in_flight{0};

  std::mutex pause_reason_lock;
  std::optional<PauseReason> pause_reason;

  std::atomic<bool> pause_requested{false};
  std::atomic<bool> preparing{false};

  // Both leave a recorded thread failure in place.
  void set_last_error(std::string text);
  void clear_last_error();
  // Keeps the first failure that ended a thread body as the last error for good.
  void record_thread_failure(std::string text);
  // Empties the job slot.
  void withdraw_job();
  [[nodiscard]] std::shared_ptr<const MiningJob> current_job();
};

// Hashes per second between the first and the last sample: 0 with fewer than
// two samples or no time between them; the elapsed time in whole
// milliseconds (at least 1); 128-bit arithmetic saturated to 64 bits.
[[nodiscard]] std::uint64_t hash_rate(const std::deque<HashSample>& samples);

}  // namespace mrvd
