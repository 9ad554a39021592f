#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/interfaces.hpp"

namespace mrvd {

// Why an engine is paused. The engine itself stores only OnBattery and
// TooHot; ByRequest appears in snapshots while a pause is requested.
enum class PauseReason : std::uint8_t { OnBattery = 0, TooHot = 1, ByRequest = 2 };

// "on battery", "too hot" or "by request", as the console and the API show it.
[[nodiscard]] std::string_view pause_reason_text(PauseReason reason);

// How RandomX runs on an engine: Fast over the full dataset, LowMemory over
// the cache alone, None until RandomX has been prepared.
enum class RandomxMode : std::uint8_t { Fast = 0, LowMemory = 1, None = 2 };

// A snapshot of one engine, owned by the caller. Fields are read one after
// another, so a snapshot is not a consistent cut across them.
struct EngineStatus {
  std::optional<std::string> lane_name;  // the GPU lane's name; absent on the processor engine
  std::optional<std::string> last_error;
  std::optional<float> temperature;  // degrees Celsius, as last read
  std::uint64_t threads = 0;         // worker count
  std::uint64_t hashes_per_second = 0;
  std::uint64_t total_hashes = 0;
  std::uint64_t blocks_found = 0;
  RandomxMode randomx_mode = RandomxMode::None;
  // With Fast: large pages in use. With LowMemory: fast mode was allowed but
  // memory or the dataset allocation prevented it.
  bool randomx_qualifier = false;
  bool preparing = false;
  std::optional<PauseReason> pause_reason;
  std::uint8_t algorithm = 2;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

struct EngineShared;

// The handle of one running engine: its worker threads and supervisor, the
// state they share, the worker count and the algorithm. Dropping the handle
// stops the engine and joins its threads. engine_status, engine_set_paused and
// engine_stop_and_join may be called from any thread, also at the same time.
class MiningEngine {
 public:
  MiningEngine(std::shared_ptr<EngineShared> shared, std::vector<std::thread> threads, std::uint64_t workers,
               std::uint8_t algorithm);
  MiningEngine(MiningEngine&& other) noexcept;
  MiningEngine& operator=(MiningEngine&& other) noexcept;
  MiningEngine(const MiningEngine&) = delete;
  MiningEngine& operator=(const MiningEngine&) = delete;
  ~MiningEngine();

  friend void engine_set_paused(MiningEngine& engine, bool paused);
  friend EngineStatus engine_status(const MiningEngine& engine);
  friend void engine_stop_and_join(MiningEngine& engine);

  [[nodiscard]] std::uint64_t workers() const { return workers_; }
  [[nodiscard]] std::uint8_t algorithm() const { return algorithm_; }

 private:
  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<std::mutex> threads_lock_;
  std::vector<std::thread> threads_;  // workers in index order, then the supervisor
  std::uint64_t workers_ = 0;
  std::uint8_t algorithm_ = 2;
};

// Starts an engine whose threads already run: N = 1 when settings.threads is
// 0, else min(threads, 2 x hardware threads), workers plus one supervisor.
// Without a lane it is the processor engine; with one, a GPU engine. The clock
// defaults to the steady clock. A thread that cannot be started ends the
// program ("error: failed to spawn thread", exit code 2).
[[nodiscard]] MiningEngine engine_start(std::shared_ptr<WorkSource> source,
                                        std::shared_ptr<HostSensors> sensors, MinerSettings settings,
                                        std::shared_ptr<GpuLane> lane = nullptr,
                                        std::shared_ptr<Clock> clock = nullptr);

// engine_start with no lane.
[[nodiscard]] MiningEngine start_cpu_engine(std::shared_ptr<WorkSource> source,
                                            std::shared_ptr<HostSensors> sensors, MinerSettings settings,
                                            std::shared_ptr<Clock> clock = nullptr);

// engine_start with the lane and a copy of the settings whose threads is 1
// and algorithm 3 (kawpow).
[[nodiscard]] MiningEngine start_gpu_engine(std::shared_ptr<WorkSource> source,
                                            std::shared_ptr<HostSensors> sensors, MinerSettings settings,
                                            std::shared_ptr<GpuLane> lane,
                                            std::shared_ptr<Clock> clock = nullptr);

// The supervisor acts on it within one tick (200 ms): it withdraws the job
// while paused and fetches fresh work once resumed.
void engine_set_paused(MiningEngine& engine, bool paused);
[[nodiscard]] EngineStatus engine_status(const MiningEngine& engine);
// Sets the stop flag and joins the workers, then the supervisor. A second
// call joins nothing.
void engine_stop_and_join(MiningEngine& engine);
// Stops, joins and releases the handle.
void engine_stop(MiningEngine engine);

// The worker count the engine runs for a requested thread count and a
// hardware thread count: 1 for 0, else min(threads, 2 x hardware).
[[nodiscard]] std::uint64_t engine_worker_count(std::uint64_t threads, std::uint64_t hardware_threads);

}  // namespace mrvd
