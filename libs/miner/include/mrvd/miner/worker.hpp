#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "mrvd/common/hash256.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/miner/mining_job.hpp"
#include "mrvd/pow_algos/randomx.hpp"

namespace mrvd {

// One worker of an engine: takes the published job, hashes batches of its
// own nonce sequence (base + index, stepping by the worker count) and submits
// hits. Its state is private to the one thread that runs it.
class Worker {
 public:
  static constexpr std::uint64_t sha256d_batch = 20'000;
  static constexpr std::uint64_t randomx_batch = 32;

  Worker(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source, std::uint64_t index,
         std::uint64_t stride);

  // One pass of the loop; false once the stop flag is set (the machine and
  // the job are released then).
  bool pass();
  void run();

  // The nonce the next batch starts at (tests).
  [[nodiscard]] std::uint64_t next_nonce() const { return next_nonce_; }
  [[nodiscard]] std::uint64_t current_job_id() const { return job_ ? job_->id : 0; }
  [[nodiscard]] std::uint64_t gpu_backoff_seconds() const { return gpu_backoff_s_; }

 private:
  struct Hit {
    std::uint64_t nonce = 0;
    std::optional<Hash256> mix_hash;
  };

  // False when the job cannot be set up yet.
  bool set_up(const std::shared_ptr<const MiningJob>& job);
  // The hit of this batch, if any; counts the hashes. Absent also when the
  // batch could not run.
  std::optional<Hit> hash_batch();
  void handle_hit(const Hit& hit);
  void gpu_backoff_wait();

  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<WorkSource> source_;
  std::uint64_t index_;
  std::uint64_t stride_;
  Clock& clock_;

  std::shared_ptr<const MiningJob> job_;
  JobWork work_;
  std::uint64_t next_nonce_ = 0;
  std::optional<RandomxVm> vm_;
  Hash256 vm_seed_;
  std::uint64_t gpu_backoff_s_ = 1;
  std::optional<std::uint64_t> last_epoch_;
};

// The worker thread's whole body.
void worker_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                 std::uint64_t index, std::uint64_t stride);

}  // namespace mrvd
