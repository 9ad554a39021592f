#include "mrvd/miner/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "mrvd/consensus/header.hpp"
#include "mrvd/miner/randomx_prepare.hpp"
#include "mrvd/miner/sha256d_hasher.hpp"
#include "mrvd/pow_algos/kawpow_core.hpp"

namespace mrvd {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration initial_backoff = 200ms;
constexpr Clock::Duration max_backoff = 10s;
constexpr std::uint64_t gib = 1ULL << 30;
constexpr std::uint64_t mib = 1ULL << 20;
constexpr std::uint64_t kawpow_memory_ceiling = 48 * gib;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

Supervisor::Supervisor(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                       std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers)
    : shared_(std::move(shared)),
      source_(std::move(source)),
      sensors_(std::move(sensors)),
      settings_(settings),
      workers_(workers),
      clock_(*shared_->clock),
      last_tip_poll_(clock_.now()),
      backoff_(initial_backoff) {}

void Supervisor::run() {
  while (tick()) clock_.sleep_for(tick_interval);
}

bool Supervisor::tick() {
  if (shared_->stop.load()) return false;

  if (!last_sensor_step_ || whole_seconds(clock_.now() - *last_sensor_step_) >= 2) sensor_step();

  bool paused = shared_->pause_requested.load();
  if (!paused) {
    const std::lock_guard lock(shared_->pause_reason_lock);
    paused = shared_->pause_reason.has_value();
  }
  if (paused) {
    shared_->withdraw_job();
  } else {
    publish_or_fail(shared_->current_job());
  }
  sample();
  return true;
}

void Supervisor::sensor_step() {
  last_sensor_step_ = clock_.now();
  const std::optional<float> temperature =
      shared_->gpu_lane ? shared_->gpu_lane->temperature() : sensors_->cpu_temperature();
  {
    const std::lock_guard lock(shared_->temperature_lock);
    shared_->temperature = temperature;
  }
  const std::lock_guard lock(shared_->pause_reason_lock);
  std::optional<PauseReason> reason;
  if (settings_.pause_on_battery && (sensors_->on_battery() & 1U) != 0) {
    reason = PauseReason::OnBattery;
  } else {
    // Once too hot, the engine waits until it has cooled by 10 degrees.
    const float threshold = shared_->pause_reason == PauseReason::TooHot ? settings_.max_temperature - 10.0F
                                                                         : settings_.max_temperature;
    if (temperature && *temperature >= threshold) reason = PauseReason::TooHot;
  }
  shared_->pause_reason = reason;
}

void Supervisor::publish_or_fail(const std::shared_ptr<const MiningJob>& current) {
  // Read after the slot and before the last block time: a worker raises it
  // as it empties the slot and lowers it once the block's answer is stored.
  if (shared_->submissions_in_flight.load() != 0) return;
  const Clock::TimePoint now = clock_.now();
  bool in_post_block_wait = false;
  {
    const std::lock_guard lock(shared_->last_block_time_lock);
    if (shared_->last_block_time) {
      in_post_block_wait = now - *shared_->last_block_time < settings_.post_block_wait;
    }
  }

  bool wanted = false;
  if (current) {
    if (whole_seconds(now - last_tip_poll_) >= 1) {
      last_tip_poll_ = now;
      // A failure here is ignored: the next poll or the 20 s refetch catches up.
      if (auto best = source_->best_block_hash(); best && *best != current->block.header.prev_hash)
        wanted = true;
    }
    if (!wanted) {
      if (shared_->need_new_work.load()) {
        wanted = true;
      } else {
        wanted = whole_seconds(now - current->created) >= 20 && !in_post_block_wait;
      }
    }
  } else {
    wanted = true;
  }
  if (!wanted || in_post_block_wait) return;
  if (retry_at_ && *retry_at_ > clock_.now()) return;

  if (auto failure = fetch_and_publish(current)) {
    if (failure->capped) {
      shared_->withdraw_job();
      shared_->clear_last_error();
    } else {
      shared_->set_last_error(std::move(failure->text));
    }
    retry_at_ = clock_.now() + backoff_;
    backoff_ = std::min(backoff_ * 2, max_backoff);
  }
}

std::optional<Supervisor::Failure> Supervisor::fetch_and_publish(
    const std::shared_ptr<const MiningJob>& current) {
  auto fetched = source_->block_template(settings_.payout_key, settings_.algorithm);
  if (!fetched) return Failure{fetched.error().message(), fetched.error().is_capped()};
  Block block = std::move(*fetched);

  const std::optional<U256> override_target = source_->target_override(block);
  const auto malformed_difficulty = [] { return Failure{"work has malformed difficulty"}; };
  const auto algorithm_byte = static_cast<std::uint8_t>(block.header.algorithm);

  JobWork work;
  switch (algorithm_byte) {
    case 0: {
      auto prepared = sha256d_prepare(block.header);
      if (!prepared) return malformed_difficulty();
      if (override_target && U256::from_be_bytes(prepared->target) < *override_target) {
        prepared->target = override_target->to_be_bytes();
      }
      work.kind = std::move(*prepared);
      break;
    }
    case 2: {
      JobWork::Randomx randomx;
      ByteBuffer encoded;
      encode_header(block.header, encoded);
      std::copy(encoded.begin(), encoded.end(), randomx.header.begin());
      auto target = target_from_compact(block.header.bits);
      if (!target) return malformed_difficulty();
      randomx.target = override_target && *target < *override_target ? *override_target : *target;
      randomx.seed = block.header.mix_or_seed;
      work.kind = randomx;
      break;
    }
    case 3:
      if (shared_->gpu_lane) {
        JobWork::Kawpow kawpow;
        kawpow.header_hash = kawpow_header_hash(block.header);
        if (block.transactions.empty()) return Failure{"work has no coinbase"};
        kawpow.height = block.transactions.front().lock_time;
        auto target = target_from_compact(block.header.bits);
        if (!target) return malformed_difficulty();
        kawpow.target = override_target && *target < *override_target ? *override_target : *target;
        work.kind = kawpow;
        break;
      }
      [[fallthrough]];
    default:
      return Failure{fmt::format("this lane can't mine algorithm {}", algorithm_byte)};
  }

  std::optional<std::uint64_t> device_memory;
  if (shared_->gpu_lane) device_memory = shared_->gpu_lane->device_memory();

  if (const auto* randomx = std::get_if<JobWork::Randomx>(&work.kind)) {
    const Clock::TimePoint now = clock_.now();
    if (seed_limiter_.last && *seed_limiter_.last != randomx->seed && seed_limiter_.changed_at &&
        whole_seconds(now - *seed_limiter_.changed_at) < 60) {
      return Failure{fmt::format(
          "the node changed the RandomX seed again within {} s; waiting before building another", 60)};
    }
    if (seed_limiter_.last != randomx->seed) {
      seed_limiter_.last = randomx->seed;
      seed_limiter_.changed_at = now;
    }
  } else if (const auto* kawpow = std::get_if<JobWork::Kawpow>(&work.kind)) {
    const std::uint64_t epoch = kawpow->height / kawpow_epoch_length;
    auto tip = source_->tip_height();
    if (!tip) return Failure{tip.error().message()};
    if (*tip) {
      const std::uint64_t next = saturating_add(**tip, 1);
      if (epoch > next / kawpow_epoch_length + 1) {
        return Failure{fmt::format(
            "the node's KawPow work is for block {}, epoch {}, far past its own tip at block {}; refused",
            kawpow->height, epoch, **tip)};
      }
    }
    const std::uint64_t available =
        device_memory && *device_memory != 0 && *device_memory < kawpow_memory_ceiling
            ? *device_memory
            : kawpow_memory_ceiling;
    const std::uint64_t needed = saturating_add(saturating_mul(epoch, 8 * mib), gib);
    if (needed > available) {
      return Failure{fmt::format(
          "KawPow epoch {} needs up to {} MB of GPU memory, more than the {} MB this device has; not built",
          epoch, needed / mib, available / mib)};
    }
    const Clock::TimePoint now = clock_.now();
    const std::uint64_t period = kawpow->height / kawpow_period_length;
    if (kawpow_seen_ && epoch_limiter_.last != epoch && epoch_limiter_.changed_at &&
        whole_seconds(now - *epoch_limiter_.changed_at) < 60) {
      return Failure{fmt::format("the node changed the KawPow epoch again within {} s; waiting", 60)};
    }
    if (kawpow_seen_ && period_limiter_.last != period && period_limiter_.changed_at &&
        whole_seconds(now - *period_limiter_.changed_at) < 10) {
      return Failure{fmt::format("the node changed the KawPow period again within {} s; waiting", 10)};
    }
    if (epoch_limiter_.last != epoch) {
      epoch_limiter_.last = epoch;
      epoch_limiter_.changed_at = now;
    }
    if (period_limiter_.last != period) {
      period_limiter_.last = period;
      period_limiter_.changed_at = now;
    }
    kawpow_seen_ = true;
  }

  if (current && current->block == block && current->nonce_base == source_->nonce_base()) {
    bool published = false;
    {
      const std::lock_guard lock(shared_->job_slot_lock);
      // A job a worker took after a hit must not come back.
      if (shared_->job_slot && shared_->job_slot->id == current->id) {
        shared_->need_new_work.store(false);
        const bool continue_after_hit = source_->target_override(block).has_value();
        const Clock::TimePoint now = clock_.now();
        const std::uint64_t nonce_base = source_->nonce_base();
        shared_->job_slot = std::make_shared<const MiningJob>(
            MiningJob{std::move(block), now, std::move(work), current->id, nonce_base, continue_after_hit});
        published = true;
      }
    }
    if (published) reset_backoff();
    return std::nullopt;
  }

  if (const auto* randomx = std::get_if<JobWork::Randomx>(&work.kind)) {
    shared_->withdraw_job();
    if (auto error = randomx_prepare(*shared_, *sensors_, settings_.fast_randomx_allowed,
                                     settings_.large_pages, workers_, randomx->seed, *shared_->randomx_api)) {
      return Failure{std::move(*error)};
    }
  }

  const std::uint64_t id = ++job_counter_;
  shared_->need_new_work.store(false);
  const bool continue_after_hit = source_->target_override(block).has_value();
  const Clock::TimePoint now = clock_.now();
  const std::uint64_t nonce_base = source_->nonce_base();
  auto job = std::make_shared<const MiningJob>(
      MiningJob{std::move(block), now, std::move(work), id, nonce_base, continue_after_hit});
  {
    const std::lock_guard lock(shared_->job_slot_lock);
    shared_->job_slot = std::move(job);
  }
  shared_->clear_last_error();
  reset_backoff();
  return std::nullopt;
}

void Supervisor::reset_backoff() {
  backoff_ = initial_backoff;
  retry_at_.reset();
}

void Supervisor::sample() {
  if (last_sample_ && whole_seconds(clock_.now() - *last_sample_) < 1) return;
  const Clock::TimePoint now = clock_.now();
  last_sample_ = now;
  const std::lock_guard lock(shared_->hash_samples_lock);
  shared_->hash_samples.push_back(HashSample{now, shared_->total_hashes.load()});
  while (!shared_->hash_samples.empty() &&
         now - shared_->hash_samples.front().at > std::chrono::seconds(10)) {
    shared_->hash_samples.pop_front();
  }
}

void supervisor_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                     std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers) {
  Supervisor supervisor(std::move(shared), std::move(source), std::move(sensors), settings, workers);
  supervisor.run();
}

}  // namespace mrvd
