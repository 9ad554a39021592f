#include "mrvd/miner/worker.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"

namespace mrvd {
namespace {

using namespace std::chrono_literals;

}  // namespace

// A stride of 0 becomes 1, since otherwise the same nonce would be tried again and again. The
// clock is reached through the member because the parameter has been moved from, so shared_ must
// be declared before clock_.
Worker::Worker(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source, std::uint64_t index,
               std::uint64_t stride)
    : shared_(std::move(shared)),
      source_(std::move(source)),
      index_(index),
      stride_(stride == 0 ? 1 : stride),
      clock_(*shared_->clock) {}

void Worker::run() {
  while (pass()) {
  }
}

bool Worker::pass() {
  if (shared_->stop.load()) {
    vm_.reset();
    job_.reset();
    return false;
  }
  std::shared_ptr<const MiningJob> slot = shared_->current_job();
  if (!slot) {
    // The job is kept: should it come back under its id, the worker goes on
    // where it was.
    clock_.sleep_for(20ms);
    return true;
  }
  if (!job_ || job_->id != slot->id) {
    if (!set_up(slot)) return true;
  }
  const std::optional<Hit> hit = hash_batch();
  if (hit) handle_hit(*hit);
  return true;
}

bool Worker::set_up(const std::shared_ptr<const MiningJob>& job) {
  job_.reset();
  if (const auto* randomx = std::get_if<JobWork::Randomx>(&job->work.kind)) {
    if (!vm_ || vm_seed_ != randomx->seed) {
      // The old VM is released before the new source is looked for, so none is kept for a stale
      // seed while waiting.
      vm_.reset();
      std::optional<RandomxSource> source;
      {
        const std::lock_guard lock(shared_->randomx_state_lock);
        // Source and seed are compared under one lock; a source left from an earlier seed counts
        // as not ready. Copying it out lets the VM be built without holding the lock.
        if (shared_->randomx_source && shared_->randomx_seed == randomx->seed)
          source = shared_->randomx_source;
      }
      if (!source) {
        // The supervisor is still preparing this seed.
        clock_.sleep_for(20ms);
        return false;
      }
      auto vm = std::visit(
          [](auto& kind) -> std::expected<RandomxVm, PowError> {
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, RandomxSource::Full>) {
              return randomx_vm_new_full(kind.dataset);
            } else {
              return randomx_vm_new_light(kind.cache);
            }
          },
          source->kind);
      if (!vm) {
        shared_->set_last_error(pow_error_display(vm.error()));
        clock_.sleep_for(200ms);
        return false;
      }
      vm_.emplace(std::move(*vm));
      vm_seed_ = randomx->seed;
    }
  }
  // Hashing writes nonces into the header, so it needs a copy of its own; the job itself is shared
  // and const.
  work_ = job->work;
  // With a nonce base of 100 and a stride of 4, worker 1 tries 101, 105, 109 and so on, apart from
  // workers 0, 2 and 3.
  next_nonce_ = source_->nonce_base() + index_;
  // Set last, because a filled job_ tells pass() that the work, the nonce and any VM needed are
  // ready for it.
  job_ = job;
  return true;
}

std::optional<Worker::Hit> Worker::hash_batch() {
  if (auto* sha = std::get_if<JobWork::Sha256d>(&work_.kind)) {
    // The nonces go side by side, lanes in nonce order; a hit counts the
    // tries up to it and leaves the worker at its nonce, as one at a time would.
    static_assert(sha256d_batch % kSha256dLanes == 0);
    std::uint64_t tried = 0;
    std::optional<Hit> hit;
    while (!hit && tried < sha256d_batch) {
      std::array<std::uint64_t, kSha256dLanes> nonces;
      for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) nonces[lane] = next_nonce_ + lane * stride_;
      const auto digests = sha256d_hash_nonces(*sha, nonces);
      // With four lanes, a stride of 2 and a start at 10, the lanes hold 10, 12, 14 and 16; a hit
      // on 14 counts three tries and leaves next_nonce_ at 14.
      for (std::size_t lane = 0; lane < kSha256dLanes && !hit; ++lane) {
        ++tried;
        if (sha256d_meets_target(*sha, digests[lane])) {
          hit = Hit{nonces[lane], std::nullopt};
        } else {
          next_nonce_ += stride_;
        }
      }
    }
    shared_->total_hashes.fetch_add(tried);
    return hit;
  }
  if (auto* randomx = std::get_if<JobWork::Randomx>(&work_.kind)) {
    std::uint64_t tried = 0;
    std::optional<Hit> hit;
    for (; tried < randomx_batch; ++tried) {
      write_header_nonce(randomx->header, next_nonce_);
      const Hash256 hash = randomx_vm_hash(*vm_, randomx->header);
      if (U256::from_le_bytes(hash.span()) <= randomx->target) {
        hit = Hit{next_nonce_, std::nullopt};
        // The break skips the loop's own increment, so the hash that hit is counted here.
        ++tried;
        break;
      }
      next_nonce_ += stride_;
    }
    shared_->total_hashes.fetch_add(tried);
    return hit;
  }
  auto& kawpow = std::get<JobWork::Kawpow>(work_.kind);
  GpuLane* lane = shared_->gpu_lane.get();
  if (lane == nullptr) {
    job_.reset();
    return std::nullopt;
  }
  const std::uint64_t count = lane->nonces_per_call();
  const std::uint64_t epoch = kawpow.height / kawpow_epoch_length;
  const bool new_epoch = !last_epoch_ || *last_epoch_ != epoch;
  if (new_epoch) shared_->preparing.store(true);
  GpuSearchOutcome outcome =
      lane->search(kawpow.header_hash, kawpow.height, kawpow.target, next_nonce_, count);
  // Lowered before the outcome is examined, so a failed search doesn't leave the flag up.
  // last_epoch_ changes on success alone, so a retry after a failure raises it again.
  if (new_epoch) shared_->preparing.store(false);
  if (auto* failed = std::get_if<GpuSearchOutcome::Failed>(&outcome.kind)) {
    shared_->set_last_error(lane->name() + ": " + failed->text);
    gpu_backoff_wait();
    return std::nullopt;
  }
  // The step is the whole range, not stride_, and is taken even when a nonce was found. A failed
  // search returns before this, so its range is tried again.
  next_nonce_ += count;
  shared_->total_hashes.fetch_add(count);
  last_epoch_ = epoch;
  gpu_backoff_s_ = 1;
  if (const auto* found = std::get_if<GpuSearchOutcome::Found>(&outcome.kind)) {
    return Hit{found->nonce, found->mix_hash};
  }
  return std::nullopt;
}

void Worker::gpu_backoff_wait() {
  const Clock::Duration total = std::chrono::seconds(gpu_backoff_s_);
  const Clock::TimePoint begin = clock_.now();
  while (!shared_->stop.load()) {
    const Clock::Duration waited = clock_.now() - begin;
    if (waited >= total) break;
    // Sleeping in slices of at most 100 ms lets a stop cut the wait short.
    clock_.sleep_for(std::min<Clock::Duration>(100ms, total - waited));
  }
  // Repeated failures wait 1, 2, 4, 8, 16, 32 and then 60 seconds each time; a search that
  // succeeds sets it back to 1.
  gpu_backoff_s_ = 2 * std::min<std::uint64_t>(gpu_backoff_s_, 30);
}

void Worker::handle_hit(const Hit& hit) {
  const bool is_kawpow = std::holds_alternative<JobWork::Kawpow>(work_.kind);
  const auto solved = [&] {
    Block block = clone_block_for_submit(job_->block);
    block.header.nonce = hit.nonce;
    if (hit.mix_hash) block.header.mix_or_seed = *hit.mix_hash;
    return block;
  };

  // Past the hit whatever becomes of it (KawPow is past the whole call), so
  // that a job that comes back under its id never yields this block again.
  if (!is_kawpow) next_nonce_ += stride_;

  if (job_->continue_after_hit) {
    if (auto submitted = source_->submit_block(solved()); !submitted) {
      shared_->set_last_error(submitted.error().message());
    }
    return;
  }

  bool taken = false;
  {
    const std::lock_guard lock(shared_->job_slot_lock);
    if (shared_->job_slot && shared_->job_slot->id == job_->id) {
      shared_->job_slot.reset();
      shared_->submissions_in_flight.fetch_add(1);
      taken = true;
    }
  }
  if (taken) {
    // Lowered last, after the answer is recorded, and on every way out.
    struct InFlight {
      std::atomic<std::uint64_t>& count;
      ~InFlight() { count.fetch_sub(1); }
    } in_flight{shared_->submissions_in_flight};
    if (auto submitted = source_->submit_block(solved()); submitted) {
      shared_->blocks_found.fetch_add(1);
      const Clock::TimePoint now = clock_.now();
      const std::lock_guard lock(shared_->last_block_time_lock);
      shared_->last_block_time = now;
    } else {
      shared_->set_last_error(submitted.error().message());
    }
    shared_->need_new_work.store(true);
  }
}

void worker_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                 std::uint64_t index, std::uint64_t stride) {
  Worker worker(std::move(shared), std::move(source), index, stride);
  worker.run();
}

}  // namespace mrvd
