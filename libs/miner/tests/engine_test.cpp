// ctest-labels: tsan
#include "mrvd/miner/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd {
namespace {

using fakes::FakeLane;
using fakes::FakeSensors;
using fakes::FakeSource;
using fakes::make_block;
using testing::TestNode;
using namespace std::chrono_literals;

// The first argument is the requested number of workers and the second the hardware thread count.
// The result is the request held between 1 and twice the hardware threads, so 1000 on 8 threads
// gives 16. A hardware count of 0 is treated as 1, which is why 5 comes down to 2.
TEST(EngineWorkerCount, ZeroIsOneAndTheCapIsTwiceTheHardwareThreads) {
  EXPECT_EQ(engine_worker_count(0, 8), 1U);
  EXPECT_EQ(engine_worker_count(1000, 8), 16U);
  EXPECT_EQ(engine_worker_count(16, 8), 16U);
  EXPECT_EQ(engine_worker_count(3, 8), 3U);
  EXPECT_EQ(engine_worker_count(5, 0), 2U);
  // Doubling the largest 64-bit value would wrap to that value minus one. Expecting the full
  // maximum back means that the cap must saturate instead.
  EXPECT_EQ(engine_worker_count(std::numeric_limits<std::uint64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
}

// Each sample pairs a time with a running hash total. The rate is the difference between the last
// and first totals, times 1000, divided by the elapsed milliseconds; samples in between have no
// say. Totals 0, 7 and 9 over three seconds give 9 * 1000 / 3000 = 3.
TEST(HashRate, OverTheSampleWindowInWholeMilliseconds) {
  const auto t0 = Clock::TimePoint{} + 1h;
  struct Case {
    std::deque<HashSample> samples;
    std::uint64_t want;
  };
  // An empty window, a single sample, equal times and times that run backwards must give 0, not a
  // division by zero. The last two rows pin the overflow rule: the maximum over 1 ms saturates,
  // while over 1000 s it must come out as exactly a thousandth, so the product with 1000 may not
  // be clamped before the division.
  const Case cases[] = {
      {{}, 0},
      {{{t0, 5}}, 0},
      {{{t0, 0}, {t0 + 10s, 5'000'000}}, 500'000},
      {{{t0, 0}, {t0, 5'000'000}}, 0},
      {{{t0 + 1s, 0}, {t0, 5}}, 0},
      {{{t0, 0}, {t0 + 1s, 7}, {t0 + 3s, 9}}, 3},
      {{{t0, 0}, {t0 + 999us, 3}}, 3000},   // under a millisecond counts as one
      {{{t0, 0}, {t0 + 1500us, 3}}, 3000},  // 1.5 ms truncates to 1
      {{{t0, 0}, {t0 + 1ms, std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max()},
      {{{t0, 0}, {t0 + 1000s, std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max() / 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_rate(c.samples), c.want);
}

// A lane whose name checks, from another thread, that no engine lock is held
// while it is asked.
class LockProbingLane final : public GpuLane {
 public:
  // Keeps a reference to the caller's pointer, not the pointer itself, because the lane has to
  // exist before the EngineShared that takes it. The pointer must be filled in before name() is
  // first called, and must outlive the lane.
  explicit LockProbingLane(EngineShared*& shared) : shared_(shared) {}
  std::string name() override {
    // The probe needs a thread of its own: calling try_lock on a std::mutex that the same thread
    // already owns is undefined, whereas from another thread it reports the lock as taken.
    std::thread probe([this] {
      EngineShared& s = *shared_;
      std::mutex* locks[] = {&s.last_error_lock,   &s.job_slot_lock,      &s.last_block_time_lock,
                             &s.hash_samples_lock, &s.randomx_state_lock, &s.temperature_lock,
                             &s.randomx_mode_lock, &s.pause_reason_lock};
      // Each lock is released as soon as it is obtained, so the probe never holds two at once and
      // cannot deadlock with the engine.
      for (std::mutex* lock : locks) {
        if (lock->try_lock()) {
          lock->unlock();
        } else {
          ++held;
        }
      }
    });
    // Joining here orders the probe's writes to `held` before the return, so a plain int is
    // enough.
    probe.join();
    return "Probe GPU";
  }
  std::optional<float> temperature() override { return std::nullopt; }
  std::uint64_t nonces_per_call() override { return 1; }
  std::optional<std::uint64_t> device_memory() override { return std::nullopt; }
  GpuSearchOutcome search(const Hash256&, std::uint64_t, const U256&, std::uint64_t, std::uint64_t) override {
    return GpuSearchOutcome{GpuSearchOutcome::NotFound{}};
  }

  int held = 0;

 private:
  EngineShared*& shared_;
};

// The fields are filled in before any engine exists, so they can be written without their locks.
// The 5 and 3 given to MiningEngine must come back as the thread count and the algorithm.
TEST(EngineSnapshot, ShowsWhatIsStoredAndAsksTheLaneWithNoLockHeld) {
  EngineShared* raw = nullptr;
  auto lane = std::make_shared<LockProbingLane>(raw);
  auto shared = std::make_shared<EngineShared>(lane, std::make_shared<fakes::FakeClock>());
  raw = shared.get();
  const auto t0 = Clock::TimePoint{} + 1h;
  // The samples give (9000 - 1000) / 4 s = 2000 hashes per second. The total is set to 9100, not
  // 9000, so a snapshot that took its total from the samples would fail.
  shared->hash_samples = {{t0, 1000}, {t0 + 4s, 9000}};
  shared->total_hashes = 9100;
  shared->blocks_found = 2;
  shared->randomx_mode = RandomxMode::LowMemory;
  shared->randomx_qualifier = true;
  shared->preparing = true;
  shared->pause_reason = PauseReason::TooHot;
  shared->temperature = 91.5F;
  shared->last_error = "the node said: busy";
  MiningEngine engine(shared, {}, 5, 3);

  EngineStatus want;
  want.lane_name = "Probe GPU";
  want.last_error = "the node said: busy";
  want.temperature = 91.5F;
  want.threads = 5;
  want.hashes_per_second = 2000;
  want.total_hashes = 9100;
  want.blocks_found = 2;
  want.randomx_mode = RandomxMode::LowMemory;
  want.randomx_qualifier = true;
  want.preparing = true;
  want.pause_reason = PauseReason::TooHot;
  want.algorithm = 3;
  EXPECT_EQ(engine_status(engine), want);
  EXPECT_EQ(lane->held, 0);

  // A requested pause shows as ByRequest whatever the stored reason.
  engine_set_paused(engine, true);
  want.pause_reason = PauseReason::ByRequest;
  EXPECT_EQ(engine_status(engine), want);
  engine_set_paused(engine, false);
  {
    // With the request lifted and the stored reason cleared, the snapshot must show no reason at
    // all: a past request leaves no trace.
    const std::lock_guard lock(shared->pause_reason_lock);
    shared->pause_reason.reset();
  }
  want.pause_reason = std::nullopt;
  EXPECT_EQ(engine_status(engine), want);
}

// Pausing on battery is switched on so that a test can pause the engine through the fake sensors.
// The thread count is the raw request, still to be limited by the engine; fields not set here keep
// their defaults.
MinerSettings quiet_settings(std::uint8_t algorithm, std::uint64_t threads) {
  MinerSettings settings;
  settings.threads = threads;
  settings.algorithm = algorithm;
  settings.pause_on_battery = true;
  settings.fast_randomx_allowed = false;
  return settings;
}

TEST(Engine, SnapshotRightAfterStart) {
  auto source = std::make_shared<FakeSource>();
  source->set_work(make_block(0, 0x03000001));  // a target of 1: nothing is found
  auto engine = start_cpu_engine(source, std::make_shared<FakeSensors>(), quiet_settings(0, 0));
  const EngineStatus status = engine_status(engine);
  EXPECT_EQ(status.lane_name, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.temperature, std::nullopt);
  EXPECT_EQ(status.threads, 1U);
  // A rate needs two samples at different times, so a snapshot this early shows 0.
  EXPECT_EQ(status.hashes_per_second, 0U);
  EXPECT_EQ(status.randomx_mode, RandomxMode::None);
  EXPECT_FALSE(status.randomx_qualifier);
  EXPECT_FALSE(status.preparing);
  EXPECT_EQ(status.pause_reason, std::nullopt);
  EXPECT_EQ(status.algorithm, 0);
  EXPECT_EQ(engine.workers(), 1U);
  engine_stop_and_join(engine);
  // Stopping has to be repeatable: joining a std::thread that was already joined throws, so the
  // second call and the final engine_stop must cope with threads that are gone.
  engine_stop_and_join(engine);
  engine_stop(std::move(engine));
}

TEST(Engine, PausedByRequestWinsOverBatteryAndCountsHashesWhileRunning) {
  auto source = std::make_shared<FakeSource>();
  source->set_work(make_block(0, 0x03000001));
  auto sensors = std::make_shared<FakeSensors>();
  auto engine = start_cpu_engine(source, sensors, quiet_settings(0, 2));
  // Waits for real work first, so that the pauses below act on running workers.
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).total_hashes > 0; }));
  EXPECT_EQ(engine.workers(), 2U);
  sensors->battery = 1;
  ASSERT_TRUE(
      TestNode::wait_until([&] { return engine_status(engine).pause_reason == PauseReason::OnBattery; }));
  engine_set_paused(engine, true);
  // The request is expected to show at once, without polling, unlike the battery reason, which has
  // to travel through the engine's threads first.
  EXPECT_EQ(engine_status(engine).pause_reason, PauseReason::ByRequest);
  // The battery is cleared before the request is lifted, but the stored reason may still be
  // OnBattery for a while, hence the wait.
  sensors->battery = 0;
  engine_set_paused(engine, false);
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).pause_reason == std::nullopt; }));
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).hashes_per_second > 0; }));
}

TEST(Engine, GpuEngineCarriesTheLanesNameAndKawpow) {
  auto lane = std::make_shared<FakeLane>();
  auto source = std::make_shared<FakeSource>();
  source->set_work(make_block(3));
  // The short sleep keeps the worker from spinning through empty searches at full speed.
  lane->answer_fn = [](const fakes::SearchCall&) {
    std::this_thread::sleep_for(1ms);
    return GpuSearchOutcome{GpuSearchOutcome::NotFound{}};
  };
  // The settings ask for algorithm 2 and eight threads; the GPU engine must override both, with
  // algorithm 3 and a single worker.
  auto engine = start_gpu_engine(source, std::make_shared<FakeSensors>(), quiet_settings(2, 8), lane);
  EXPECT_EQ(engine.workers(), 1U);
  EXPECT_EQ(engine.algorithm(), 3);
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).total_hashes >= 3000; }));
  const EngineStatus status = engine_status(engine);
  EXPECT_EQ(status.lane_name, "Fake GPU");
  EXPECT_EQ(status.algorithm, 3);
  EXPECT_EQ(status.threads, 1U);
  // The fake starts this field at 255, so the check also fails if no template was ever requested.
  EXPECT_EQ(source->asked_algorithm, 3);
}

// Hands out a different easy template on every fetch and records every
// block submitted, so that a template submitted twice shows.
class NumberedTemplates final : public WorkSource {
 public:
  // Matches the previous hash that make_block puts into its templates, so they build on the
  // reported best block.
  std::expected<Hash256, NodeError> best_block_hash() override { return Hash256{{0xAB}}; }
  std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override {
    return std::optional<std::uint64_t>();
  }
  std::expected<Block, NodeError> block_template(const AddressPayload&, std::uint8_t) override {
    Block block = make_block(0);
    // The atomic increment gives concurrent fetches different numbers. The number is spread over
    // the first eight bytes, lowest first: fetch 258 gives 2, 1, 0 and so on, which makes the
    // state root a unique label for the template.
    const std::uint64_t number = ++fetched;
    for (std::size_t i = 0; i < 8; ++i)
      block.header.state_root.bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return block;
  }
  std::expected<void, NodeError> submit_block(const Block& block) override {
    const std::lock_guard lock(lock_);
    // The state root alone identifies the template, whichever nonce solved it.
    submitted.push_back(block.header.state_root);
    return {};
  }
  std::vector<Hash256> submissions() {
    const std::lock_guard lock(lock_);
    return submitted;
  }

  std::atomic<std::uint64_t> fetched{0};

 private:
  std::mutex lock_;
  std::vector<Hash256> submitted;
};

TEST(Engine, WorkersRacingOnOneJobSubmitItOnce) {
  // About every other hash meets the target, so several of the four workers
  // hit each job at once; only the one that takes the job may submit it.
  auto source = std::make_shared<NumberedTemplates>();
  auto engine = start_cpu_engine(source, std::make_shared<FakeSensors>(), quiet_settings(0, 4));
  ASSERT_TRUE(TestNode::wait_until([&] { return source->submissions().size() >= 8; }));
  // The workers must be finished before the two counts are compared, or a block found between the
  // reads would make them differ.
  engine_stop_and_join(engine);
  auto submitted = source->submissions();
  EXPECT_EQ(engine_status(engine).blocks_found, submitted.size());
  // Sorting only brings equal roots next to each other for adjacent_find; the order itself has no
  // meaning.
  std::sort(submitted.begin(), submitted.end(),
            [](const Hash256& a, const Hash256& b) { return a.bytes < b.bytes; });
  EXPECT_EQ(std::adjacent_find(submitted.begin(), submitted.end()), submitted.end());
}

TEST(Engine, AFailingThreadBodyLeavesItsReasonAsTheLastError) {
  auto source = std::make_shared<FakeSource>();
  // The hook runs inside submit_block on the worker's own thread, so the exception escapes from
  // the worker's body. The default easy target makes a first submission come quickly.
  source->on_submit = [] { throw std::runtime_error("out of cheese"); };
  auto engine = start_cpu_engine(source, std::make_shared<FakeSensors>(), quiet_settings(0, 1));
  ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).last_error.has_value(); }));
  EXPECT_EQ(engine_status(engine).last_error, "worker 0 stopped: out of cheese");
  // Stopping must still work when a worker has already ended by itself.
  engine_stop(std::move(engine));
}

TEST(Engine, AThreadFailureOutlivesLaterErrorsAndClears) {
  // The supervisor clears the last error on every new job: a dead worker's
  // reason must survive that, or the lane would look healthy.
  EngineShared shared(nullptr, nullptr);
  shared.set_last_error("the node said: busy");
  // A thread failure replaces an ordinary error and then stays: the clear, the ordinary error and
  // even the second thread failure below must all leave it in place, so the first cause is kept.
  shared.record_thread_failure("worker 1 stopped: out of cheese");
  shared.clear_last_error();
  shared.set_last_error("the node said: busy again");
  shared.record_thread_failure("worker 2 stopped: later");
  EXPECT_EQ(shared.last_error, "worker 1 stopped: out of cheese");
}

TEST(Engine, DroppingTheHandleStopsTheEngine) {
  auto source = std::make_shared<FakeSource>();
  source->set_work(make_block(0, 0x03000001));
  std::weak_ptr<FakeSource> watch = source;
  {
    auto engine = start_cpu_engine(source, std::make_shared<FakeSensors>(), quiet_settings(0, 3));
    // Gives up the test's own reference, so that only the engine keeps the source alive and
    // `watch` can tell when it lets go.
    source.reset();
    ASSERT_TRUE(TestNode::wait_until([&] { return engine_status(engine).total_hashes > 0; }));
    // At the end of the scope `moved` is destroyed first and has to stop and join the threads,
    // then the emptied `engine` must do nothing. Merely signalling the threads would not do, since
    // one still running could hold the source.
    MiningEngine moved = std::move(engine);
    EXPECT_EQ(engine_status(moved).threads, 3U);
  }
  // Every thread has let go of the source.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mrvd
