/*
 * Drives one mining engine from a single thread: a tick reads the sensors when due, then either
 * empties the job slot for a pause or decides whether new work is wanted. Wanted work flows from
 * the source's template through target preparation and plausibility checks into the shared job
 * slot, where workers find it. Errors come back as Failure values and end in one place, which sets
 * the shown text and the next retry time. Work refused by the checks leaves the running job in
 * place, because they run before the slot is touched.
 */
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
constexpr std::uint64_t sensor_step_seconds = 2;
// Once too hot, the engine waits until it has cooled by this much.
constexpr float cool_down_degrees = 10.0F;
constexpr std::uint64_t tip_poll_seconds = 1;
// Work is refetched this often even when the tip has not moved.
constexpr std::uint64_t refetch_seconds = 20;
constexpr std::uint64_t sample_seconds = 1;
constexpr Clock::Duration sample_window = 10s;
// A new RandomX seed or KawPow epoch rebuilds a dataset; a new period only a kernel.
constexpr std::chrono::seconds seed_change_interval{60};
constexpr std::chrono::seconds epoch_change_interval{60};
constexpr std::chrono::seconds period_change_interval{10};
constexpr std::uint64_t gib = 1ULL << 30;
constexpr std::uint64_t mib = 1ULL << 20;
// Also applies when the device reports more memory or none at all. It admits epoch 6016, since
// 6016 x 8 MiB + 1 GiB is exactly 48 GiB, and refuses epoch 6017.
constexpr std::uint64_t kawpow_memory_ceiling = 48 * gib;
// The most a KawPow epoch's DAG and cache can take: a base and a step per epoch.
constexpr std::uint64_t kawpow_memory_base = gib;
constexpr std::uint64_t kawpow_memory_per_epoch = 8 * mib;

// Compares against max - b, which cannot wrap, before adding: max plus 1 stays at max instead of
// becoming 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The zero test must come first, because the limit is found by dividing by a.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The larger of the work's own target and the source's override.
U256 raised_to_override(const U256& target, const std::optional<U256>& override_target) {
  // A larger target is easier to meet, so an override can only ease the work: with an own target
  // of 100, an override of 500 gives 500 and one of 50 leaves 100.
  return override_target && target < *override_target ? *override_target : target;
}

}  // namespace

// The clock is reached through the member shared_, since the parameter has been moved from by
// then; shared_ must therefore stay declared before clock_, and clock_ before last_tip_poll_. The
// sensor and sample times start absent, so the first tick does both steps at once.
Supervisor::Supervisor(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                       std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers)
    : shared_(std::move(shared)),
      source_(std::move(source)),
      sensors_(std::move(sensors)),
      settings_(settings),
      workers_(workers),
      clock_(*shared_->clock),
      last_tip_poll_(clock_.now()),
      backoff_(initial_backoff),
      seed_limiter_(seed_change_interval),
      epoch_limiter_(epoch_change_interval),
      period_limiter_(period_change_interval) {}

void Supervisor::run() {
  while (tick()) clock_.sleep_for(tick_interval);
}

bool Supervisor::tick() {
  if (shared_->stop.load()) return false;
  // Runs before the pause test, so a fresh battery or temperature reading takes effect in this
  // same tick.
  if (sensor_step_due()) sensor_step();
  if (is_paused()) {
    // Only the slot is emptied; published_ stays, so an unchanged template can return under its
    // old id after the pause.
    shared_->withdraw_job();
  } else {
    // The slot is read here, before the callee looks at the submissions counter, and this same
    // pointer later tells republish whether a worker changed the slot in between.
    publish_or_fail(shared_->current_job());
  }
  sample();
  return true;
}

bool Supervisor::sensor_step_due() {
  return !last_sensor_step_ || whole_seconds(clock_.now() - *last_sensor_step_) >= sensor_step_seconds;
}

// Either cause is enough: a pause requested from outside, or a reason found by sensor_step. A
// request cannot be lifted by good sensor readings.
bool Supervisor::is_paused() {
  if (shared_->pause_requested.load()) return true;
  const std::lock_guard lock(shared_->pause_reason_lock);
  return shared_->pause_reason.has_value();
}

void Supervisor::sensor_step() {
  last_sensor_step_ = clock_.now();
  // An engine with a GPU lane is judged by that device's temperature alone, any other by the
  // processor's. The reading is taken before the lock, which then covers just the store.
  const std::optional<float> temperature =
      shared_->gpu_lane ? shared_->gpu_lane->temperature() : sensors_->cpu_temperature();
  {
    const std::lock_guard lock(shared_->temperature_lock);
    shared_->temperature = temperature;
  }
  // Held from reading the old reason to storing the new one, because the threshold below depends
  // on the old reason.
  const std::lock_guard lock(shared_->pause_reason_lock);
  std::optional<PauseReason> reason;
  // The low bit is set only for 1 (discharging); 0 and 2 (no battery) both let mining go on.
  if (settings_.pause_on_battery && (sensors_->on_battery() & 1U) != 0) {
    reason = PauseReason::OnBattery;
  } else {
    // Keeps the engine from flapping around the limit: with a maximum of 80 it pauses at 80 and
    // resumes only below 70. An absent reading never gives TooHot, so it also ends such a pause.
    const float threshold = shared_->pause_reason == PauseReason::TooHot
                                ? settings_.max_temperature - cool_down_degrees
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

  // The question is asked even during the wait after a block, so tip polls keep their rhythm, but
  // the answer is not acted on until the wait is over.
  if (!new_work_wanted(current.get(), now, in_post_block_wait) || in_post_block_wait) return;
  // A retry time still ahead blocks the fetch, not the mining: a job in the slot stays there
  // meanwhile.
  if (retry_at_ && *retry_at_ > clock_.now()) return;

  if (auto done = fetch_and_publish(current); !done) fail(std::move(done.error()));
}

bool Supervisor::new_work_wanted(const MiningJob* current, Clock::TimePoint now, bool in_post_block_wait) {
  // An empty slot needs no poll to justify a fetch; only the backoff and the post-block wait can
  // delay it.
  if (!current) return true;
  if (whole_seconds(now - last_tip_poll_) >= tip_poll_seconds) {
    // Set before the call, so a failing node is asked no more often than an answering one.
    last_tip_poll_ = now;
    // A failure here is ignored: the next poll or the periodic refetch catches up.
    if (auto best = source_->best_block_hash(); best && *best != current->block.header.prev_hash) return true;
  }
  if (shared_->need_new_work.load()) return true;
  // Age counts from the job's creation time, which republish renews, so an unchanged template
  // restarts the 20 seconds.
  return whole_seconds(now - current->created) >= refetch_seconds && !in_post_block_wait;
}

// Capped or not, the failure delays the next fetch; without that, the slot emptied by a capped one
// would trigger a fetch on every tick.
void Supervisor::fail(Failure failure) {
  if (failure.capped) {
    shared_->withdraw_job();
    shared_->clear_last_error();
  } else {
    shared_->set_last_error(std::move(failure.text));
  }
  retry_at_ = clock_.now() + backoff_;
  // Doubled after use, so failures in a row wait 0.2, 0.4, 0.8, 1.6, 3.2, 6.4 and then 10 s each,
  // until a publication resets the delay.
  backoff_ = std::min(backoff_ * 2, max_backoff);
}

std::expected<void, Supervisor::Failure> Supervisor::fetch_and_publish(
    const std::shared_ptr<const MiningJob>& current) {
  auto block = fetch_template();
  if (!block) return std::unexpected(std::move(block.error()));
  auto work = prepare_work(*block);
  if (!work) return std::unexpected(std::move(work.error()));
  // Done before the comparison with the last job, so a repeated template passes through the change
  // limiters as well.
  if (auto checked = check_work(*work); !checked) return checked;
  if (is_same_job(published_.get(), *block)) {
    republish(current, std::move(*block), std::move(*work));
    return {};
  }
  return publish_new_job(std::move(*block), std::move(*work));
}

std::expected<Block, Supervisor::Failure> Supervisor::fetch_template() {
  auto fetched = source_->block_template(settings_.payout_key, settings_.algorithm);
  if (!fetched) return std::unexpected(Failure{fetched.error().message(), fetched.error().is_capped()});
  return std::move(*fetched);
}

std::expected<JobWork, Supervisor::Failure> Supervisor::prepare_work(const Block& block) {
  const std::optional<U256> override_target = source_->target_override(block);
  const auto malformed_difficulty = [] { return std::unexpected(Failure{"work has malformed difficulty"}); };
  const auto algorithm_byte = static_cast<std::uint8_t>(block.header.algorithm);

  JobWork work;
  switch (algorithm_byte) {
    case 0: {
      auto prepared = sha256d_prepare(block.header);
      if (!prepared) return malformed_difficulty();
      // The target is widened in the prepared work itself, since that is what each digest is
      // compared with; the header and its bits stay unchanged.
      prepared->target =
          raised_to_override(U256::from_be_bytes(prepared->target), override_target).to_be_bytes();
      work.kind = std::move(*prepared);
      return work;
    }
    case 2: {
      JobWork::Randomx randomx;
      ByteBuffer encoded;
      encode_header(block.header, encoded);
      // The copy has no bound of its own: the header array must hold the whole encoding.
      std::copy(encoded.begin(), encoded.end(), randomx.header.begin());
      auto target = target_from_compact(block.header.bits);
      if (!target) return malformed_difficulty();
      randomx.target = raised_to_override(*target, override_target);
      randomx.seed = block.header.mix_or_seed;
      work.kind = randomx;
      return work;
    }
    case 3:
      if (shared_->gpu_lane) {
        JobWork::Kawpow kawpow;
        kawpow.header_hash = kawpow_header_hash(block.header);
        // Must precede front(), which is undefined on an empty list. The height is taken from the
        // first transaction's lock time, as the header is not asked for it.
        if (block.transactions.empty()) return std::unexpected(Failure{"work has no coinbase"});
        kawpow.height = block.transactions.front().lock_time;
        auto target = target_from_compact(block.header.bits);
        if (!target) return malformed_difficulty();
        kawpow.target = raised_to_override(*target, override_target);
        work.kind = kawpow;
        return work;
      }
      // Without a GPU lane, algorithm 3 is refused with the same text as an unknown one.
      [[fallthrough]];
    default:
      return std::unexpected(Failure{fmt::format("this lane can't mine algorithm {}", algorithm_byte)});
  }
}

std::expected<void, Supervisor::Failure> Supervisor::check_work(const JobWork& work) {
  std::optional<std::uint64_t> device_memory;
  if (shared_->gpu_lane) device_memory = shared_->gpu_lane->device_memory();
  if (const auto* randomx = std::get_if<JobWork::Randomx>(&work.kind)) return check_randomx_seed(*randomx);
  if (const auto* kawpow = std::get_if<JobWork::Kawpow>(&work.kind))
    return check_kawpow(*kawpow, device_memory);
  return {};
}

std::expected<void, Supervisor::Failure> Supervisor::check_randomx_seed(const JobWork::Randomx& randomx) {
  const Clock::TimePoint now = clock_.now();
  if (!seed_limiter_.allows(randomx.seed, now)) {
    return std::unexpected(Failure{
        fmt::format("the node changed the RandomX seed again within {} s; waiting before building another",
                    seed_limiter_.min_interval().count())});
  }
  // Recorded before the dataset is built, so a seed counts as accepted even if its build then
  // fails.
  seed_limiter_.accept(randomx.seed, now);
  return {};
}

std::expected<void, Supervisor::Failure> Supervisor::check_kawpow(
    const JobWork::Kawpow& kawpow, std::optional<std::uint64_t> device_memory) {
  const std::uint64_t epoch = kawpow.height / kawpow_epoch_length;
  auto tip = source_->tip_height();
  if (!tip) return std::unexpected(Failure{tip.error().message()});
  if (*tip) {
    const std::uint64_t next = saturating_add(**tip, 1);
    // Allows one epoch of lead over the tip's next block: if that block is in epoch 4, work for
    // epoch 5 passes and epoch 6 is refused. With no tip height the test is skipped.
    if (epoch > next / kawpow_epoch_length + 1) {
      return std::unexpected(Failure{fmt::format(
          "the node's KawPow work is for block {}, epoch {}, far past its own tip at block {}; refused",
          kawpow.height, epoch, **tip)});
    }
  }

  const std::uint64_t available =
      device_memory && *device_memory != 0 && *device_memory < kawpow_memory_ceiling ? *device_memory
                                                                                     : kawpow_memory_ceiling;
  // Epoch 100 needs 100 x 8 MiB + 1 GiB = 1824 MiB. Saturation makes an absurdly high epoch fail
  // the comparison instead of wrapping to a small need.
  const std::uint64_t needed =
      saturating_add(saturating_mul(epoch, kawpow_memory_per_epoch), kawpow_memory_base);
  if (needed > available) {
    return std::unexpected(Failure{fmt::format(
        "KawPow epoch {} needs up to {} MB of GPU memory, more than the {} MB this device has; not built",
        epoch, needed / mib, available / mib)});
  }

  const Clock::TimePoint now = clock_.now();
  const std::uint64_t period = kawpow.height / kawpow_period_length;
  if (!epoch_limiter_.allows(epoch, now)) {
    return std::unexpected(Failure{fmt::format("the node changed the KawPow epoch again within {} s; waiting",
                                               epoch_limiter_.min_interval().count())});
  }
  if (!period_limiter_.allows(period, now)) {
    return std::unexpected(
        Failure{fmt::format("the node changed the KawPow period again within {} s; waiting",
                            period_limiter_.min_interval().count())});
  }
  // Both limiters are updated only after both have agreed; otherwise work refused for its period
  // would still have recorded its epoch.
  epoch_limiter_.accept(epoch, now);
  period_limiter_.accept(period, now);
  return {};
}

bool Supervisor::is_same_job(const MiningJob* job, const Block& block) {
  // The nonce base must match too, because a job carries its own and the workers' sequences start
  // from it.
  return job && job->block == block && job->nonce_base == source_->nonce_base();
}

void Supervisor::republish(const std::shared_ptr<const MiningJob>& current, Block block, JobWork work) {
  bool published = false;
  {
    const std::lock_guard lock(shared_->job_slot_lock);
    // The slot must still show what this tick found. A job a worker took
    // since then waits for the next tick, when its block has been answered.
    if (shared_->job_slot == current) {
      // Cleared under the slot lock and only when the job really goes back, so a request stays
      // pending if a worker has changed the slot.
      shared_->need_new_work.store(false);
      published_ = build_job(std::move(block), std::move(work), published_->id);
      shared_->job_slot = published_;
      published = true;
    }
  }
  if (published) reset_backoff();
}

std::expected<void, Supervisor::Failure> Supervisor::publish_new_job(Block block, JobWork work) {
  // Dropped first, so that after a failed RandomX build the same template is treated as new and
  // the build is tried again.
  published_.reset();
  if (const auto* randomx = std::get_if<JobWork::Randomx>(&work.kind)) {
    // Empties the slot before the RandomX source may be replaced, so no worker picks up the
    // previous job during the build. The build blocks this thread, and sensor steps and samples
    // wait for it.
    shared_->withdraw_job();
    if (auto prepared =
            randomx_prepare(*shared_, *sensors_, settings_.fast_randomx_allowed, settings_.large_pages,
                            workers_, randomx->seed, *shared_->randomx_api);
        !prepared) {
      return std::unexpected(Failure{std::move(prepared.error())});
    }
  }

  // Ids start at 1, leaving 0 for a worker without a job; a failed build uses up no id.
  const std::uint64_t id = ++job_counter_;
  // Cleared before the slot is filled, so a request raised against the new job is not lost.
  shared_->need_new_work.store(false);
  published_ = build_job(std::move(block), std::move(work), id);
  {
    const std::lock_guard lock(shared_->job_slot_lock);
    shared_->job_slot = published_;
  }
  shared_->clear_last_error();
  reset_backoff();
  return {};
}

std::shared_ptr<const MiningJob> Supervisor::build_job(Block block, JobWork work, std::uint64_t id) {
  // Asked before the block is moved into the job below. The mere presence of an override decides,
  // even when the work's own target is the larger.
  const bool continue_after_hit = source_->target_override(block).has_value();
  const Clock::TimePoint now = clock_.now();
  const std::uint64_t nonce_base = source_->nonce_base();
  return std::make_shared<const MiningJob>(
      MiningJob{std::move(block), now, std::move(work), id, nonce_base, continue_after_hit});
}

void Supervisor::reset_backoff() {
  backoff_ = initial_backoff;
  retry_at_.reset();
}

void Supervisor::sample() {
  if (last_sample_ && whole_seconds(clock_.now() - *last_sample_) < sample_seconds) return;
  const Clock::TimePoint now = clock_.now();
  last_sample_ = now;
  const std::lock_guard lock(shared_->hash_samples_lock);
  // Stores the running total, so a rate comes from the difference between two samples. Samples are
  // taken during pauses too.
  shared_->hash_samples.push_back(HashSample{now, shared_->total_hashes.load()});
  // Only samples older than 10 s go; the one just added has age zero and always stays.
  while (!shared_->hash_samples.empty() && now - shared_->hash_samples.front().at > sample_window) {
    shared_->hash_samples.pop_front();
  }
}

void supervisor_loop(std::shared_ptr<EngineShared> shared, std::shared_ptr<WorkSource> source,
                     std::shared_ptr<HostSensors> sensors, MinerSettings settings, std::uint64_t workers) {
  Supervisor supervisor(std::move(shared), std::move(source), std::move(sensors), settings, workers);
  supervisor.run();
}

}  // namespace mrvd
