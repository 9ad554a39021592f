/*
 * Starts, watches and stops one mining engine: a set of worker threads and a supervisor thread
 * that meet in one EngineShared. engine_start gives every thread its own shared pointers, so that
 * state lives until the last of them ends. Control flows in through two atomics, stop and
 * pause_requested; results flow out through counters and lock-guarded fields that engine_status
 * copies. Stopping sets the flag and joins, and the destructor does the same, so an engine going
 * out of scope blocks until its threads have finished.
 */
#include "mrvd/miner/engine.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/supervisor.hpp"
#include "mrvd/miner/worker.hpp"
#include "mrvd/platform/spawn_failure.hpp"

namespace mrvd {
namespace {

// Holds the product of hashes and 1,000 in hash_rate, which can exceed 64 bits.
__extension__ using Uint128 = unsigned __int128;

// An exception escaping a thread would end the process; a body that fails
// ends alone and leaves its reason where the status shows it.
template <typename Body>
void run_guarded(EngineShared& shared, const std::string& who, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    shared.record_thread_failure(fmt::format("{} stopped: {}", who, e.what()));
  } catch (...) {
    shared.record_thread_failure(fmt::format("{} stopped: unknown failure", who));
  }
}

// The handler has no value to return, so exit_on_failed_thread_spawn must not come back. Ending
// there also avoids unwinding past threads already started, whose destructors would terminate the
// process.
template <typename Body>
std::thread spawn(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::exception&) {
    exit_on_failed_thread_spawn();
  }
}

}  // namespace

std::string_view pause_reason_text(PauseReason reason) {
  switch (reason) {
    case PauseReason::OnBattery:
      return "on battery";
    case PauseReason::TooHot:
      return "too hot";
    case PauseReason::ByRequest:
      return "by request";
  }
  return "";
}

EngineShared::EngineShared(std::shared_ptr<GpuLane> lane, std::shared_ptr<Clock> clock_source)
    : gpu_lane(std::move(lane)), clock(clock_source ? std::move(clock_source) : steady_clock_source()) {}

// Once a thread has failed, its text stays: later errors and clear_last_error are ignored, so a
// routine success cannot hide that part of the engine is gone.
void EngineShared::set_last_error(std::string text) {
  const std::lock_guard lock(last_error_lock);
  if (thread_failed) return;
  last_error = std::move(text);
}

void EngineShared::clear_last_error() {
  const std::lock_guard lock(last_error_lock);
  if (thread_failed) return;
  last_error.reset();
}

void EngineShared::record_thread_failure(std::string text) {
  const std::lock_guard lock(last_error_lock);
  if (thread_failed) return;
  thread_failed = true;
  last_error = std::move(text);
}

void EngineShared::withdraw_job() {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // job is freed with the slot already unlocked.
  std::shared_ptr<const MiningJob> withdrawn;
  const std::lock_guard lock(job_slot_lock);
  withdrawn = std::move(job_slot);
  job_slot.reset();
}

std::shared_ptr<const MiningJob> EngineShared::current_job() {
  const std::lock_guard lock(job_slot_lock);
  return job_slot;
}

// Average rate between the oldest and newest sample; the ones between don't matter. 3,000 more
// hashes over 1,500 ms give 3,000 * 1,000 / 1,500 = 2,000 per second. No samples, a single one or
// no time passed give 0, a total that went down counts as no hashes, and less than a millisecond
// counts as one to avoid dividing by zero.
std::uint64_t hash_rate(const std::deque<HashSample>& samples) {
  if (samples.empty()) return 0;
  const HashSample& first = samples.front();
  const HashSample& last = samples.back();
  if (last.at <= first.at) return 0;
  std::uint64_t elapsed_ms = whole_milliseconds(last.at - first.at);
  if (elapsed_ms == 0) elapsed_ms = 1;
  const std::uint64_t hashes = last.total >= first.total ? last.total - first.total : 0;
  const Uint128 rate = static_cast<Uint128>(hashes) * 1000U / elapsed_ms;
  if (rate > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

// At least one worker and at most two per hardware thread: 64 asked for on 8 hardware threads
// gives 16. An unknown hardware count (0) is taken as 1, and the cap stays at h where doubling
// would overflow.
std::uint64_t engine_worker_count(std::uint64_t threads, std::uint64_t hardware_threads) {
  if (threads == 0) return 1;
  const std::uint64_t h = hardware_threads == 0 ? 1 : hardware_threads;
  const std::uint64_t cap = h > std::numeric_limits<std::uint64_t>::max() / 2 ? h : 2 * h;
  return std::min(threads, cap);
}

MiningEngine::MiningEngine(std::shared_ptr<EngineShared> shared, std::vector<std::thread> threads,
                           std::uint64_t workers, std::uint8_t algorithm)
    : shared_(std::move(shared)),
      threads_lock_(std::make_unique<std::mutex>()),
      threads_(std::move(threads)),
      workers_(workers),
      algorithm_(algorithm) {}

// The source is left with null pointers, which engine_stop_and_join takes as nothing to stop, so
// its destructor does nothing.
MiningEngine::MiningEngine(MiningEngine&& other) noexcept
    : shared_(std::move(other.shared_)),
      threads_lock_(std::move(other.threads_lock_)),
      threads_(std::move(other.threads_)),
      workers_(other.workers_),
      algorithm_(other.algorithm_) {}

MiningEngine& MiningEngine::operator=(MiningEngine&& other) noexcept {
  if (this != &other) {
    // The threads held so far must be joined before the vector is replaced, because destroying a
    // joinable std::thread terminates the process.
    engine_stop_and_join(*this);
    shared_ = std::move(other.shared_);
    threads_lock_ = std::move(other.threads_lock_);
    threads_ = std::move(other.threads_);
    workers_ = other.workers_;
    algorithm_ = other.algorithm_;
  }
  return *this;
}

MiningEngine::~MiningEngine() {
  engine_stop_and_join(*this);
}

MiningEngine engine_start(std::shared_ptr<WorkSource> source, std::shared_ptr<HostSensors> sensors,
                          MinerSettings settings, std::shared_ptr<GpuLane> lane,
                          std::shared_ptr<Clock> clock) {
  const std::uint64_t workers = engine_worker_count(settings.threads, hardware_thread_count());
  auto shared = std::make_shared<EngineShared>(std::move(lane), std::move(clock));
  std::vector<std::thread> threads;
  // One slot for each worker plus the supervisor, so no push_back has to reallocate while threads
  // are running.
  threads.reserve(workers + 1);
  for (std::uint64_t i = 0; i < workers; ++i) {
    // The index and the worker count become the worker's nonce offset and stride, which keeps the
    // workers' nonce sequences apart.
    threads.push_back(spawn([shared, source, i, workers] {
      run_guarded(*shared, fmt::format("worker {}", i), [&] { worker_loop(shared, source, i, workers); });
    }));
  }
  threads.push_back(spawn([shared, source, sensors, settings, workers] {
    run_guarded(*shared, "the supervisor",
                [&] { supervisor_loop(shared, source, sensors, settings, workers); });
  }));
  return MiningEngine(std::move(shared), std::move(threads), workers, settings.algorithm);
}

MiningEngine start_cpu_engine(std::shared_ptr<WorkSource> source, std::shared_ptr<HostSensors> sensors,
                              MinerSettings settings, std::shared_ptr<Clock> clock) {
  return engine_start(std::move(source), std::move(sensors), settings, nullptr, std::move(clock));
}

MiningEngine start_gpu_engine(std::shared_ptr<WorkSource> source, std::shared_ptr<HostSensors> sensors,
                              MinerSettings settings, std::shared_ptr<GpuLane> lane,
                              std::shared_ptr<Clock> clock) {
  // Overrides whatever the caller's settings hold: the GPU engine runs a single worker, and its
  // algorithm is fixed.
  settings.threads = 1;
  settings.algorithm = 3;
  return engine_start(std::move(source), std::move(sensors), settings, std::move(lane), std::move(clock));
}

void engine_stop_and_join(MiningEngine& engine) {
  if (!engine.shared_ || !engine.threads_lock_) return;
  engine.shared_->stop.store(true);
  std::vector<std::thread> threads;
  {
    // The threads are moved out under the lock and joined without it. A repeated call finds the
    // vector empty and has nothing to join.
    const std::lock_guard lock(*engine.threads_lock_);
    threads = std::move(engine.threads_);
    engine.threads_.clear();
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void engine_set_paused(MiningEngine& engine, bool paused) {
  if (engine.shared_) engine.shared_->pause_requested.store(paused);
}

EngineStatus engine_status(const MiningEngine& engine) {
  EngineStatus status;
  status.algorithm = engine.algorithm_;
  status.threads = engine.workers_;
  if (!engine.shared_) return status;
  EngineShared& s = *engine.shared_;
  {
    const std::lock_guard lock(s.hash_samples_lock);
    status.hashes_per_second = hash_rate(s.hash_samples);
  }
  // A slow lane must never hold up the engine's threads: no lock is held here.
  if (s.gpu_lane) status.lane_name = s.gpu_lane->name();

  // This lock, like the temperature and error locks below, is held until the return, so code that
  // nests them must take them in the same order.
  const std::lock_guard mode_lock(s.randomx_mode_lock);
  status.randomx_mode = s.randomx_mode;
  status.randomx_qualifier = s.randomx_qualifier;
  status.preparing = s.preparing.load();
  status.total_hashes = s.total_hashes.load();
  status.blocks_found = s.blocks_found.load();
  // A pause by request outranks the reason stored by the supervisor, and shows at once without
  // waiting for its next tick.
  if (s.pause_requested.load()) {
    status.pause_reason = PauseReason::ByRequest;
  } else {
    const std::lock_guard lock(s.pause_reason_lock);
    status.pause_reason = s.pause_reason;
  }
  const std::lock_guard temperature_lock(s.temperature_lock);
  status.temperature = s.temperature;
  const std::lock_guard error_lock(s.last_error_lock);
  status.last_error = s.last_error;
  return status;
}

void engine_stop(MiningEngine engine) {
  engine_stop_and_join(engine);
}

}  // namespace mrvd
