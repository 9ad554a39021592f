#include "mrvd/miner/supervisor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/worker.hpp"

namespace mrvd {
namespace {

using fakes::FakeClock;
using fakes::FakeLane;
using fakes::FakeRandomx;
using fakes::FakeSensors;
using fakes::FakeSource;
using fakes::make_block;
using namespace std::chrono_literals;

// Holds the fakes and the supervisor under test. Everything runs on the test's own thread, so a
// worker's action is played by changing shared_ between ticks or from a hook that a fake calls
// during a tick.
class SupervisorTest : public ::testing::Test {
 protected:
  // The RandomX fake keeps its counters and failure flags in static members, so without the reset
  // one test's settings would reach the next.
  void SetUp() override { FakeRandomx::reset(); }

  // Builds the supervisor; call after adjusting settings_ and lane_.
  Supervisor& start() {
    // The source stamps its calls with this clock. It is set again here because a test may have
    // replaced clock_ or source_.
    source_->clock = clock_.get();
    // A second start() in one test gets new shared state and a new supervisor, so job ids, the
    // back-off and the last error begin afresh. The clock, source and sensors carry on as they are
    // unless the test replaces them.
    shared_ = std::make_shared<EngineShared>(lane_, clock_);
    shared_->randomx_api = &FakeRandomx::api();
    supervisor_ = std::make_unique<Supervisor>(shared_, source_, sensors_, settings_, 2);
    return *supervisor_;
  }
  // Ticks every 200 ms of the fake clock until `until_ms` since the start (inclusive).
  void run_until(std::int64_t until_ms) {
    // The clock ends up past `until_ms`: from 0, run_until(800) ticks at 0, 200, 400, 600 and 800
    // and leaves it at 1000, where the next tick will run. If the clock is already past the limit,
    // nothing ticks.
    while (clock_->ms() <= until_ms) {
      ASSERT_TRUE(supervisor_->tick());
      clock_->advance(200ms);
    }
  }
  // Null when the slot is empty. A job that a test keeps stays alive after it is replaced, so
  // comparing pointers tells a republished job from an untouched one even when the ids are equal.
  std::shared_ptr<const MiningJob> job() { return shared_->current_job(); }
  std::optional<std::string> last_error() {
    const std::lock_guard lock(shared_->last_error_lock);
    return shared_->last_error;
  }
  std::optional<PauseReason> pause_reason() {
    const std::lock_guard lock(shared_->pause_reason_lock);
    return shared_->pause_reason;
  }
  // Runs one tick at the current time, then moves the clock on by 200 ms.
  void tick() {
    ASSERT_TRUE(supervisor_->tick());
    clock_->advance(200ms);
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::shared_ptr<FakeSensors> sensors_ = std::make_shared<FakeSensors>();
  std::shared_ptr<FakeLane> lane_;
  MinerSettings settings_ = [] {
    MinerSettings s;
    s.payout_key = AddressPayload{{9}};
    s.algorithm = 0;
    return s;
  }();
  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(SupervisorTest, FirstTickReadsSensorsSamplesAndFetchesButPollsTheTipOnlyAfterOneSecond) {
  sensors_->set_temperature(40.0F);
  start();
  tick();
  EXPECT_EQ(sensors_->temperature_calls, 1);
  ASSERT_TRUE(job());
  EXPECT_EQ(job()->id, 1U);
  EXPECT_EQ(source_->asked_algorithm, 0);
  EXPECT_EQ(source_->asked_payout, settings_.payout_key);
  EXPECT_EQ(shared_->hash_samples.size(), 1U);
  EXPECT_EQ(shared_->temperature, 40.0F);
  EXPECT_TRUE(source_->best_times().empty());
  run_until(3000);
  // Tip polls at 1 s, 2 s, 3 s; sensors at 0, 2 s; samples every second.
  EXPECT_EQ(source_->best_times(), (std::vector<std::int64_t>{1000, 2000, 3000}));
  EXPECT_EQ(sensors_->temperature_calls, 2);
  EXPECT_EQ(shared_->hash_samples.size(), 4U);
  // The three polls found no new tip and the template is younger than 20 s, so nothing asked for
  // another fetch.
  EXPECT_EQ(source_->template_times().size(), 1U);
  EXPECT_EQ(job()->id, 1U);
}

TEST_F(SupervisorTest, ANewBestBlockHashBringsANewJob) {
  start();
  // Leaves the clock at 1000, just when the first poll is due. That poll and the fetch it causes
  // happen in the same tick.
  run_until(800);
  source_->set_work(make_block(0, 0x207fffff, 1));
  source_->set_best(Hash256{{0xCD}});
  run_until(1000);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 1000}));
  EXPECT_EQ(job()->id, 2U);
  // A failing poll is ignored altogether.
  source_->set_best(std::unexpected(NodeError::from_text("down")));
  run_until(3000);
  // The polls at 2 s and 3 s failed, and they neither fetched work nor left an error.
  EXPECT_EQ(source_->template_times().size(), 2U);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(SupervisorTest, SameTemplateEvery20SecondsKeepsItsIdWithAFreshTime) {
  start();
  tick();
  const auto first = job();
  // The last tick here is at 19.8 s, one tick before the refetch is due, and the very same job
  // object must still be in the slot.
  run_until(19800);
  EXPECT_EQ(job(), first);
  run_until(20000);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 20000}));
  ASSERT_NE(job(), first);
  // The job object is new but the id is not: the id changes with the work, not with its time.
  EXPECT_EQ(job()->id, 1U);
  EXPECT_EQ(job()->created - first->created, 20s);
}

TEST_F(SupervisorTest, AChangedNonceBaseMakesAnIdenticalTemplateANewJob) {
  start();
  tick();
  // The block stays the same, so the nonce base alone must be enough to give the job a new id when
  // the template is fetched again at 20 s.
  source_->set_base(1000);
  run_until(20000);
  EXPECT_EQ(job()->id, 2U);
  EXPECT_EQ(job()->nonce_base, 1000U);
}

TEST_F(SupervisorTest, NeedNewWorkFetchesAtTheNextTick) {
  start();
  tick();
  shared_->need_new_work.store(true);
  // A different block, so the early fetch brings a new id and not a republication of job 1.
  source_->set_work(make_block(0, 0x207fffff, 3));
  tick();
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 200}));
  EXPECT_EQ(job()->id, 2U);
  // Publishing clears the request; left set, it would ask for another fetch on the following
  // ticks.
  EXPECT_FALSE(shared_->need_new_work.load());
}

TEST_F(SupervisorTest, PostBlockWaitHoldsBackTheFetch) {
  settings_.post_block_wait = 5s;
  start();
  tick();
  // A worker took the job after a hit at 200 ms.
  shared_->withdraw_job();
  shared_->need_new_work.store(true);
  // The clock stands at 200 ms, so the wait ends at 5200. The empty slot and the request both ask
  // for work, and the wait holds back both: the tick at 5000 is only 4.8 s in.
  shared_->last_block_time = clock_->now();
  run_until(5000);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0}));
  run_until(5200);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 5200}));
  ASSERT_TRUE(job());
}

// A worker that takes a job after a hit holds it while the node answers.
// Until the answer the supervisor fetches and publishes nothing (it still
// reads the sensors and samples); an accepted block then starts the
// post-block wait, a rejection lets the next tick fetch.
TEST_F(SupervisorTest, NothingIsFetchedWhileABlockSubmissionIsInFlight) {
  struct Case {
    std::chrono::milliseconds hold;  // how long submit_block takes to answer
    bool accepted;
    std::vector<std::int64_t> fetches;
  };
  // The 5 s wait counts from the node's answer, not from the hit. With a hold of 300 ms it ends at
  // 5300, so the next tick, at 5400, fetches. A rejection at 1000 ms starts no wait, and the tick
  // at that same instant fetches.
  const Case cases[] = {
      {.hold = 0ms, .accepted = true, .fetches = {0, 5000}},
      {.hold = 300ms, .accepted = true, .fetches = {0, 5400}},
      {.hold = 1000ms, .accepted = true, .fetches = {0, 6000}},
      {.hold = 1000ms, .accepted = false, .fetches = {0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold.count());
    clock_ = std::make_shared<FakeClock>();
    source_ = std::make_shared<FakeSource>();
    sensors_ = std::make_shared<FakeSensors>();
    settings_.post_block_wait = 5s;
    start();
    // Every template differs, so a block sent twice shows.
    for (std::uint8_t tag = 1; tag <= 3; ++tag) source_->push_template(make_block(0, 0x207fffff, tag));
    if (!c.accepted) source_->submit_results.push_back(std::unexpected(NodeError::from_text("rejected")));
    Worker worker(shared_, source_, 0, 1);

    // The supervisor ticks every 200 ms, also while the worker waits for the node.
    std::int64_t next_tick = 0;
    const auto tick_when_due = [&] {
      // The clock moves in steps of 100 ms, but ticks stay on multiples of 200 ms: next_tick
      // advances from its own last value, not from the current time.
      if (clock_->ms() < next_tick) return;
      ASSERT_TRUE(supervisor_->tick());
      next_tick += 200;
    };
    // Runs inside submit_block and so plays the time the worker spends waiting. It leaves out a
    // tick at the instant of the answer, because the worker hasn't yet recorded the outcome; the
    // outer loop does that tick after pass() returns.
    source_->on_submit = [&] {
      const std::int64_t answer = clock_->ms() + c.hold.count();
      while (clock_->ms() < answer) {
        clock_->advance(100ms);
        if (clock_->ms() < answer) tick_when_due();
      }
    };
    while (clock_->ms() <= c.fetches.back()) {
      tick_when_due();
      if (job()) {
        ASSERT_TRUE(worker.pass());
      }
      // After a submission the clock may already stand at a due tick, as at 1000 ms with a hold of
      // 1000 ms. Moving on first would run that tick late and shift the fetch times.
      if (clock_->ms() < next_tick) clock_->advance(100ms);
    }

    EXPECT_EQ(source_->template_times(), c.fetches);
    std::vector<std::uint8_t> sent;
    for (const auto& block : source_->submissions()) sent.push_back(block.header.commitment_root.bytes[0]);
    // Byte 0 of the commitment root is the tag given to make_block. The list {1, 1} would mean
    // that the supervisor had offered the first block again while it was being submitted.
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{1, 2}));
    // Only the first submission is set to be rejected; the second is accepted in every case.
    EXPECT_EQ(shared_->blocks_found.load(), c.accepted ? 2U : 1U);
    EXPECT_EQ(sensors_->temperature_calls, static_cast<int>(c.fetches.back() / 2000 + 1));
    EXPECT_EQ(shared_->hash_samples.size(), static_cast<std::size_t>(c.fetches.back() / 1000 + 1));
  }
}

// A node that refuses a block hands out the same template again: the job
// comes back under its id with the refusal still in view, and the workers go
// on past the refused nonces, also across a pause, so no block is sent twice.
// A changed template is a new job again.
TEST_F(SupervisorTest, AfterARefusalTheSameTemplateIsMinedOnPastTheRefusedNonce) {
  const std::string refusal = "the node rejected the block: rejected";
  start();
  Worker first(shared_, source_, 0, 2);
  Worker second(shared_, source_, 1, 2);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    source_->submit_results.push_back(std::unexpected(NodeError::from_text(refusal)));
    tick();
    ASSERT_TRUE(job());
    EXPECT_EQ(job()->id, 1U);
    if (round > 0) {
      EXPECT_EQ(last_error(), refusal);
    }
    // The workers take turns at finding the hit first.
    Worker& finder = round % 2 == 0 ? first : second;
    Worker& other = round % 2 == 0 ? second : first;
    ASSERT_TRUE(finder.pass());
    ASSERT_TRUE(other.pass());
    ASSERT_EQ(source_->submissions().size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(job(), nullptr);
    if (round == 2) {
      shared_->pause_requested.store(true);
      tick();
      shared_->pause_requested.store(false);
    }
  }
  std::set<std::uint64_t> nonces;
  for (const auto& block : source_->submissions()) nonces.insert(block.header.nonce);
  EXPECT_EQ(nonces.size(), 6U);

  source_->set_work(make_block(0, 0x207fffff, 1));
  tick();
  ASSERT_TRUE(job());
  EXPECT_EQ(job()->id, 2U);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(SupervisorTest, ARepublishDropsWorkWhenAWorkerTookTheJob) {
  start();
  tick();
  run_until(19800);
  // Just as the supervisor compares the refetched (identical) template, a
  // worker takes the job after a hit.
  source_->on_nonce_base = [&] { shared_->withdraw_job(); };
  tick();
  EXPECT_EQ(source_->template_times().size(), 2U);
  EXPECT_EQ(job(), nullptr);
  // The take is over by the next tick, which fetches again; the same
  // template brings the job back under its id, with a fresh time.
  tick();
  EXPECT_EQ(source_->template_times().size(), 3U);
  ASSERT_TRUE(job());
  EXPECT_EQ(job()->id, 1U);
  EXPECT_EQ(job()->created, clock_->now() - 200ms);
}

TEST_F(SupervisorTest, ARepublicationKeepsTheLastErrorAndResetsTheBackOff) {
  start();
  tick();
  const auto first = job();
  ASSERT_FALSE(first->continue_after_hit);
  // A failed fetch: the job stays, its text shows, the back-off starts.
  shared_->need_new_work.store(true);
  source_->push_template(std::unexpected(NodeError::from_text("the node said: busy")));
  tick();
  ASSERT_EQ(last_error(), "the node said: busy");
  // The delay shown is the one for the next failure. This first failure used 200 ms, so the retry
  // falls due at the very next tick, at 400 ms.
  ASSERT_EQ(supervisor_->backoff_delay(), 400ms);
  // The retry brings the same template back: same id, fresh time, and the
  // override asked again at publication.
  source_->set_override(U256::from_u64(1));
  tick();
  ASSERT_EQ(source_->template_times().size(), 3U);
  ASSERT_NE(job(), first);
  EXPECT_EQ(job()->id, 1U);
  // tick() moved the clock on by 200 ms after publishing, hence the subtraction.
  EXPECT_EQ(job()->created, clock_->now() - 200ms);
  EXPECT_TRUE(job()->continue_after_hit);
  EXPECT_FALSE(shared_->need_new_work.load());
  // Only a new job clears the last error. A republication resets the back-off but leaves the text
  // in place.
  EXPECT_EQ(last_error(), "the node said: busy");
  EXPECT_EQ(supervisor_->backoff_delay(), 200ms);
  EXPECT_EQ(supervisor_->retry_at(), std::nullopt);
}

TEST_F(SupervisorTest, InsideThePostBlockWaitNothingIsFetched) {
  settings_.post_block_wait = 30s;
  start();
  tick();
  // A block was accepted at 1 s while this job stayed in the slot.
  run_until(800);
  {
    const std::lock_guard lock(shared_->last_block_time_lock);
    // The clock stands at 1000 ms, so the 30 s end at 31000. The tick at 30800 is 29.8 s in and
    // must still fetch nothing.
    shared_->last_block_time = clock_->now();
  }
  // Neither a new tip, nor the job's age, nor a worker's request fetches
  // until 30 s have passed since the block.
  source_->set_best(Hash256{{0xCD}});
  source_->set_work(make_block(0, 0x207fffff, 5));
  // By 25 s the job is older than the 20 s after which it would otherwise be fetched again.
  run_until(25000);
  shared_->need_new_work.store(true);
  run_until(30800);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(job()->id, 1U);
  run_until(31000);
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 31000}));
  EXPECT_EQ(job()->id, 2U);
}

TEST_F(SupervisorTest, ARetryInstantHoldsBackTheFetchANewTipAsksFor) {
  start();
  tick();
  // From 1 s on every poll sees a new tip; four fetches fail in a row.
  source_->set_best(Hash256{{0xCD}});
  // The failures wait 200, 400, 800 and 1600 ms. The first three waits are over before the next
  // poll, a second later. No fetch happens in between, since the old job is still in the slot and
  // only a poll asks for new work.
  for (int i = 0; i < 4; ++i) source_->push_template(std::unexpected(NodeError::from_text("x")));
  run_until(6000);
  // The fourth failure at 4 s sets the retry to 5.6 s: the poll at 5 s
  // wants work but waits for it.
  EXPECT_EQ(source_->template_times(), (std::vector<std::int64_t>{0, 1000, 2000, 3000, 4000, 6000}));
  EXPECT_EQ(source_->best_times(), (std::vector<std::int64_t>{1000, 2000, 3000, 4000, 5000, 6000}));
}

TEST_F(SupervisorTest, BacksOffDoublingToTenSecondsAndResetsOnAJob) {
  source_->work = std::unexpected(NodeError::from_text("the node said: busy"));
  start();
  run_until(50000);
  // The gaps are 200, 400, 800, 1600, 3200 and 6400 ms; the next would be 12800 and is held to
  // 10000. After the failure at 42600 the next try is therefore at 52600.
  EXPECT_EQ(source_->template_times(),
            (std::vector<std::int64_t>{0, 200, 600, 1400, 3000, 6200, 12600, 22600, 32600, 42600}));
  EXPECT_EQ(last_error(), "the node said: busy");
  EXPECT_EQ(job(), nullptr);
  source_->set_work(make_block(0));
  run_until(52600);
  ASSERT_TRUE(job());
  // Unlike a republication, a new job clears the error as well as the back-off.
  EXPECT_EQ(last_error(), std::nullopt);
  EXPECT_EQ(supervisor_->backoff_delay(), 200ms);
  EXPECT_EQ(supervisor_->retry_at(), std::nullopt);
}

TEST_F(SupervisorTest, CappedWithdrawsTheJobAndShowsNoError) {
  start();
  tick();
  // An earlier error, to show that a capped answer clears the text and doesn't just fail to set
  // one.
  shared_->set_last_error("old");
  shared_->need_new_work.store(true);
  source_->push_template(std::unexpected(NodeError::capped(2)));
  tick();
  EXPECT_EQ(job(), nullptr);
  EXPECT_EQ(last_error(), std::nullopt);
  // A capped answer still counts as a failure for the back-off, although it shows no error.
  EXPECT_EQ(supervisor_->backoff_delay(), 400ms);
  EXPECT_EQ(NodeError::capped(2).message(),
            "algorithm 2 has 40 of the last 100 blocks while the cap is in force; wait, or mine another");
}

TEST_F(SupervisorTest, AFailedFetchKeepsTheCurrentJob) {
  start();
  tick();
  shared_->need_new_work.store(true);
  source_->push_template(std::unexpected(NodeError::from_text("could not reach the node: refused")));
  tick();
  ASSERT_TRUE(job());
  // An ordinary failure leaves the workers their job, whereas a capped answer empties the slot.
  EXPECT_EQ(job()->id, 1U);
  EXPECT_EQ(last_error(), "could not reach the node: refused");
}

// One piece of work that must be refused. with_lane decides whether the engine has a lane, since
// KawPow work without one is refused before its contents matter.
struct BadWork {
  const char* name;
  Block block;
  bool with_lane;
  std::string want;
};

TEST_F(SupervisorTest, WorkItCannotMine) {
  Block no_coinbase = make_block(3);
  no_coinbase.transactions.clear();
  // The bits fail in different ways: 0x04800000 has only the sign bit in its mantissa, 0 is empty,
  // and 0x01003456 has an exponent of 1, which shifts 0x003456 right by 16 bits and leaves zero.
  const BadWork cases[] = {
      {"scrypt", make_block(1), false, "this lane can't mine algorithm 1"},
      {"kawpow without lane", make_block(3), false, "this lane can't mine algorithm 3"},
      {"byte 9", make_block(9), true, "this lane can't mine algorithm 9"},
      {"sha256d bits", make_block(0, 0x04800000), false, "work has malformed difficulty"},
      {"randomx bits", make_block(2, 0), false, "work has malformed difficulty"},
      {"kawpow bits", make_block(3, 0x01003456), true, "work has malformed difficulty"},
      {"kawpow coinbase", no_coinbase, true, "work has no coinbase"},
  };
  for (const auto& c : cases) {
    // The lane must be set before start(), which hands it to the new shared state. That state also
    // starts with no error, so a text from the case before can't pass for this one's.
    lane_ = c.with_lane ? std::make_shared<FakeLane>() : nullptr;
    source_->set_work(c.block);
    start();
    tick();
    EXPECT_EQ(last_error(), c.want) << c.name;
    EXPECT_EQ(job(), nullptr) << c.name;
  }
}

TEST_F(SupervisorTest, MinesWhateverAlgorithmTheHeaderNames) {
  settings_.algorithm = 2;
  // The settings ask for algorithm 2 but the block's header says 0, and the job must follow the
  // header.
  source_->set_work(make_block(0));
  start();
  tick();
  ASSERT_TRUE(job());
  EXPECT_EQ(source_->asked_algorithm, 2);
  EXPECT_TRUE(std::holds_alternative<JobWork::Sha256d>(job()->work.kind));
}

TEST_F(SupervisorTest, TooHotPausesUntilTenDegreesCooler) {
  settings_.max_temperature = 85.0F;
  start();
  // The pause begins at 85 and ends only below 75, so 75.0 still pauses and 74.9 doesn't. A
  // missing reading ends a heat pause, as the last step shows after 200, and NaN doesn't start
  // one.
  const std::pair<std::optional<float>, std::optional<PauseReason>> steps[] = {
      {84.9F, std::nullopt},         {85.0F, PauseReason::TooHot},  {76.0F, PauseReason::TooHot},
      {75.0F, PauseReason::TooHot},  {74.9F, std::nullopt},         {std::nullopt, std::nullopt},
      {std::nanf(""), std::nullopt}, {200.0F, PauseReason::TooHot}, {std::nullopt, std::nullopt},
  };
  for (const auto& [reading, want] : steps) {
    sensors_->set_temperature(reading);
    // Ten ticks, which leave the clock exactly 2 s further on. Each step's first tick is thus the
    // one that reads the sensors, and the remaining ticks leave time for a fetch after a pause.
    run_until(clock_->ms() + 1800);  // one sensor step every 2 s
    EXPECT_EQ(pause_reason(), want) << (reading ? *reading : -1.0F);
    if (want) {
      EXPECT_EQ(job(), nullptr);
    } else {
      // The slot was emptied by the pause, so a job here also shows that mining resumed with a
      // fetch.
      EXPECT_NE(job(), nullptr);
    }
  }
}

TEST_F(SupervisorTest, BatteryRule) {
  struct Case {
    bool pause_on_battery;
    std::uint8_t code;
    std::optional<PauseReason> want;
  };
  // Codes 1 and 3 cause the pause, 0 and 2 don't, and with the rule off code 1 doesn't either.
  const Case cases[] = {
      {true, 1, PauseReason::OnBattery}, {true, 0, std::nullopt},  {true, 2, std::nullopt},
      {true, 3, PauseReason::OnBattery}, {false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    settings_.pause_on_battery = c.pause_on_battery;
    sensors_->battery = c.code;
    // The same sensors serve all the cases, so the count would otherwise add up from one to the
    // next.
    sensors_->battery_calls = 0;
    sensors_->set_temperature(90.0F);  // battery wins over heat
    start();
    tick();
    // `want` covers the battery rule alone. At 90 degrees the engine is also too hot, so a case
    // without a battery pause must show TooHot, not a running engine.
    const auto want = c.want ? c.want : std::optional<PauseReason>(PauseReason::TooHot);
    EXPECT_EQ(pause_reason(), want) << int(c.code) << c.pause_on_battery;
    // The battery is not even asked when the rule is off.
    EXPECT_EQ(sensors_->battery_calls.load(), c.pause_on_battery ? 1 : 0);
  }
}

TEST_F(SupervisorTest, GpuEngineReadsTheLanesTemperatureAndPausesOnBattery) {
  lane_ = std::make_shared<FakeLane>();
  // The lane reads hot and the sensors cold, so the result tells which of them was used.
  lane_->lane_temperature = 90.0F;
  sensors_->set_temperature(10.0F);
  start();
  tick();
  EXPECT_EQ(shared_->temperature, 90.0F);
  EXPECT_EQ(sensors_->temperature_calls, 0);
  EXPECT_EQ(pause_reason(), PauseReason::TooHot);
  sensors_->battery = 1;
  // Sensors are read every 2 s, so the battery change shows only at the 2000 ms tick, where it
  // replaces the heat as the reason.
  run_until(2000);
  EXPECT_EQ(pause_reason(), PauseReason::OnBattery);
}

TEST_F(SupervisorTest, PauseByRequestWithdrawsAndResumeFetchesFresh) {
  start();
  tick();
  shared_->pause_requested.store(true);
  tick();
  EXPECT_EQ(job(), nullptr);
  run_until(3000);
  EXPECT_EQ(source_->template_times().size(), 1U);
  EXPECT_TRUE(source_->best_times().empty());
  EXPECT_EQ(shared_->hash_samples.size(), 4U);  // sampling goes on
  shared_->pause_requested.store(false);
  tick();
  EXPECT_EQ(source_->template_times().size(), 2U);
  // The same template: the job comes back under its id, so the workers go on
  // where they were; another template is a new job.
  ASSERT_TRUE(job());
  EXPECT_EQ(job()->id, 1U);
  shared_->pause_requested.store(true);
  tick();
  shared_->pause_requested.store(false);
  source_->set_work(make_block(0, 0x207fffff, 1));
  tick();
  ASSERT_TRUE(job());
  EXPECT_EQ(job()->id, 2U);
}

TEST_F(SupervisorTest, SamplesEverySecondKeptTenSeconds) {
  start();
  run_until(12000);
  const std::lock_guard lock(shared_->hash_samples_lock);
  // Samples were taken at 0 to 12 s, 13 in all. Those at 0 and 1 s are more than 10 s old by then;
  // the one at 2 s is exactly 10 s old and stays, which leaves 11.
  ASSERT_EQ(shared_->hash_samples.size(), 11U);
  EXPECT_EQ(shared_->hash_samples.back().at - shared_->hash_samples.front().at, 10s);
}

TEST_F(SupervisorTest, TargetOverride) {
  const U256 block_target = *target_from_compact(0x1d00ffff);
  // An easier override replaces the target; a harder one leaves it, and both
  // make the job continue after a hit.
  for (const bool easier : {true, false}) {
    for (const std::uint8_t algorithm : {0, 2}) {
      // A target shifted left by 8 bits is 256 times easier; a target of 1 is far harder than the
      // block's.
      const U256 override_target = easier ? block_target.shifted_left(8) : U256::from_u64(1);
      source_->set_override(override_target);
      source_->set_work(make_block(algorithm, 0x1d00ffff));
      start();
      tick();
      ASSERT_TRUE(job());
      EXPECT_TRUE(job()->continue_after_hit);
      // The job takes the easier of the two targets, so an override can't make a digest that meets
      // the block's own target go unnoticed.
      const U256 want = easier ? override_target : block_target;
      if (algorithm == 0) {
        // SHA-256d work keeps its target as big-endian bytes, while RandomX work keeps it as a
        // number.
        EXPECT_EQ(U256::from_be_bytes(std::get<JobWork::Sha256d>(job()->work.kind).target), want);
      } else {
        EXPECT_EQ(std::get<JobWork::Randomx>(job()->work.kind).target, want);
      }
    }
  }
  source_->set_override(std::nullopt);
  start();
  tick();
  EXPECT_FALSE(job()->continue_after_hit);
}

TEST_F(SupervisorTest, RandomxSeedChangesAreLimitedToOneAMinute) {
  settings_.algorithm = 2;
  Block seed_a = make_block(2);
  Block seed_b = make_block(2, 0x207fffff, 1);
  seed_b.header.mix_or_seed.bytes[0] = 0xB0;
  source_->set_work(seed_a);
  start();
  tick();
  ASSERT_TRUE(job());
  EXPECT_EQ(std::get<JobWork::Randomx>(job()->work.kind).seed, seed_a.header.mix_or_seed);
  EXPECT_EQ(shared_->randomx_seed, seed_a.header.mix_or_seed);
  // Leaves the clock at 30 s. The same template was fetched again at 20 s, which doesn't count as
  // a seed change.
  run_until(29800);
  source_->set_work(seed_b);
  shared_->need_new_work.store(true);
  tick();
  EXPECT_EQ(last_error(),
            "the node changed the RandomX seed again within 60 s; waiting before building another");
  EXPECT_EQ(job()->id, 1U);
  // The retries back off (30.2 s, 30.6 s, ... 52.6 s), each refused while
  // fewer than 60 s have passed since seed A was accepted.
  run_until(62400);
  EXPECT_EQ(job()->id, 1U);
  EXPECT_EQ(source_->template_times().back(), 52600);
  // The limit ran out at 60 s, but the refusal at 52.6 s had set the next try 10 s later, so the
  // seed is taken only at 62.6 s.
  run_until(62600);
  EXPECT_EQ(job()->id, 2U);
  EXPECT_EQ(shared_->randomx_seed, seed_b.header.mix_or_seed);
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(SupervisorTest, ARefusedSeedRecordsNothing) {
  settings_.algorithm = 2;
  // The value serves both as the block's tag and as the first seed byte, so a different seed also
  // means a different template.
  const auto seeded = [](std::uint8_t seed) {
    Block block = make_block(2, 0x207fffff, seed);
    block.header.mix_or_seed.bytes[0] = seed;
    return block;
  };
  source_->set_work(seeded(0xA0));
  start();
  tick();
  ASSERT_EQ(job()->id, 1U);
  // Seed B at 30 s is refused; seed C at 61 s counts from A's change at 0 s.
  run_until(29800);
  // Queued for one fetch only; later fetches get what set_work holds.
  source_->push_template(seeded(0xB0));
  shared_->need_new_work.store(true);
  tick();
  ASSERT_EQ(last_error(),
            "the node changed the RandomX seed again within 60 s; waiting before building another");
  // The clock goes from 30.2 s to 61.2 s, which is more than 60 s after seed A. Had the refused
  // seed B been recorded as a change at 30 s, seed C would have to wait until 90 s.
  clock_->advance(31s);
  source_->set_work(seeded(0xC0));
  tick();
  EXPECT_EQ(last_error(), std::nullopt);
  ASSERT_EQ(job()->id, 2U);
  EXPECT_EQ(std::get<JobWork::Randomx>(job()->work.kind).seed.bytes[0], 0xC0);
}

TEST_F(SupervisorTest, BuildsTheDatasetOnTheWorkerCount) {
  settings_.algorithm = 2;
  settings_.fast_randomx_allowed = true;
  settings_.large_pages = false;
  source_->set_work(make_block(2));
  start();  // two workers
  tick();
  ASSERT_TRUE(job());
  // start() gives the supervisor a worker count of 2, and the dataset must be built on that many
  // threads.
  EXPECT_EQ(FakeRandomx::dataset_threads.load(), 2);
  const std::lock_guard lock(shared_->randomx_mode_lock);
  EXPECT_EQ(shared_->randomx_mode, RandomxMode::Fast);
}

TEST_F(SupervisorTest, FailedRandomxPreparationPublishesNothing) {
  settings_.algorithm = 2;
  source_->set_work(make_block(2));
  FakeRandomx::fail_cache = true;
  start();
  tick();
  EXPECT_EQ(job(), nullptr);
  EXPECT_EQ(last_error(), "RandomX: the cache couldn't be allocated");
  FakeRandomx::fail_cache = false;
  // The clock is at 200 ms, where the first retry is due, so this runs a single tick.
  run_until(200);
  ASSERT_TRUE(job());
  // The failed preparation used up no job id.
  EXPECT_EQ(job()->id, 1U);
}

// Adds a lane to the fixture, since KawPow work is refused without one, and asks the node for
// algorithm 3.
class KawpowSupervisorTest : public SupervisorTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so the RandomX fake must be reset through this call.
    SupervisorTest::SetUp();
    lane_ = std::make_shared<FakeLane>();
    settings_.algorithm = 3;
  }
  // Offers KawPow work at the given height, requests a fetch, runs one tick and returns the last
  // error. No value means the work was published as a new job, which clears the error. A tip
  // without a value skips the comparison with the node's height.
  std::optional<std::string> offer(std::uint32_t height, std::optional<std::uint64_t> tip) {
    source_->tip = tip;
    // The tag keeps only the low 8 bits of the height, so 7500 gives 76. Blocks at different
    // heights still differ by the height itself.
    source_->set_work(make_block(3, 0x207fffff, static_cast<std::uint8_t>(height), height));
    shared_->need_new_work.store(true);
    tick();
    return last_error();
  }
};

TEST_F(KawpowSupervisorTest, PublishesTheHeaderHashHeightAndTarget) {
  start();
  EXPECT_EQ(offer(7500, std::nullopt), std::nullopt);
  ASSERT_TRUE(job());
  const auto& work = std::get<JobWork::Kawpow>(job()->work.kind);
  EXPECT_EQ(work.height, 7500U);
  // Recomputed from the block that the job carries, so the hash given to the lane and the block to
  // be submitted must belong together.
  EXPECT_EQ(work.header_hash, kawpow_header_hash(job()->block.header));
  EXPECT_EQ(work.target, *target_from_compact(0x207fffff));
  EXPECT_EQ(source_->tip_calls, 1);
  EXPECT_EQ(lane_->memory_calls, 1);
}

TEST_F(KawpowSupervisorTest, FarPastTheTipIsRefused) {
  // An epoch is 7500 blocks, and work may lie at most one epoch past that of the next block. With
  // the tip at 59998 the next block is 59999, in epoch 7, so epoch 8 is the limit and epoch 10 is
  // refused.
  start();
  EXPECT_EQ(
      offer(75000, 7500 * 8 - 2),
      "the node's KawPow work is for block 75000, epoch 10, far past its own tip at block 59998; refused");
  // One past: the next block is in epoch 8, so epoch 9 is the furthest taken.
  clock_->advance(60s);
  EXPECT_EQ(
      offer(75000, 7500 * 8 - 1),
      "the node's KawPow work is for block 75000, epoch 10, far past its own tip at block 59999; refused");
  // Long enough for the back-off to end; without it the next offer's tick would fetch nothing and
  // show the old error.
  clock_->advance(60s);
  // With the tip at 67499 the next block is 67500, the first of epoch 9, so epoch 10 is now just
  // within reach.
  EXPECT_EQ(offer(75000, 7500 * 9 - 1), std::nullopt);
  source_->tip = std::unexpected(NodeError::from_text("the node did not say its height"));
  shared_->need_new_work.store(true);
  clock_->advance(60s);
  tick();
  EXPECT_EQ(last_error(), "the node did not say its height");
  clock_->advance(60s);
  // The tip is the largest 64-bit number. Adding 1 to it would wrap to 0 and make epoch 20 look
  // far ahead, yet the work must be taken.
  EXPECT_EQ(offer(75000 * 2, 18446744073709551615ULL), std::nullopt);
}

TEST_F(KawpowSupervisorTest, DeviceMemoryCheck) {
  struct Case {
    std::optional<std::uint64_t> memory;
    std::uint32_t height;
    std::optional<std::string> want;
  };
  // The figures follow 1024 MB plus 8 MB an epoch: epoch 400 needs 4224 MB, which a device with
  // exactly 4096 + 128 MB can hold. A size of 0 or no size skips the check. A 64 GiB device counts
  // as 49152 MB at most, so epoch 6000 at 49024 MB fits and epoch 6200 at 50624 MB doesn't.
  const Case cases[] = {
      {4ULL << 30, 400 * 7500,
       "KawPow epoch 400 needs up to 4224 MB of GPU memory, more than the 4096 MB this device has; not "
       "built"},
      {(4ULL << 30) + (128ULL << 20), 400 * 7500, std::nullopt},
      {0, 3000 * 7500, std::nullopt},
      {std::nullopt, 3000 * 7500, std::nullopt},
      {16ULL << 30, 3000 * 7500,
       "KawPow epoch 3000 needs up to 25024 MB of GPU memory, more than the 16384 MB this device has; not "
       "built"},
      {64ULL << 30, 6000 * 7500, std::nullopt},
      {64ULL << 30, 6200 * 7500,
       "KawPow epoch 6200 needs up to 50624 MB of GPU memory, more than the 49152 MB this device has; not "
       "built"},
  };
  for (const auto& c : cases) {
    lane_ = std::make_shared<FakeLane>();
    lane_->memory = c.memory;
    // A new supervisor for each case, since otherwise the epoch limiter would refuse the jump from
    // one case's epoch to the next.
    start();
    if (c.want) {
      EXPECT_EQ(offer(c.height, std::nullopt), c.want);
    } else {
      EXPECT_EQ(offer(c.height, std::nullopt), std::nullopt);
    }
  }
}

TEST_F(KawpowSupervisorTest, ChecksInTheirOrder) {
  struct Case {
    const char* name;
    // Three outcomes: an error, a height, or a good answer without a height.
    std::expected<std::optional<std::uint64_t>, NodeError> tip;
    std::optional<std::uint64_t> memory;
    std::string want;
  };
  // Work for block 400 x 7500 after a first job in epoch 1: it is far past a
  // low tip, too big for a 4 GiB device, and a new epoch within 60 s.
  const Case cases[] = {
      {"tip error first", std::unexpected(NodeError::from_text("the node did not say its height")),
       4ULL << 30, "the node did not say its height"},
      {"a capped tip is an ordinary failure", std::unexpected(NodeError::capped(3)), 4ULL << 30,
       "algorithm 3 has 40 of the last 100 blocks while the cap is in force; wait, or mine another"},
      {"far past before memory", std::optional<std::uint64_t>(10), 4ULL << 30,
       "the node's KawPow work is for block 3000000, epoch 400, far past its own tip at block 10; refused"},
      {"memory before the epoch limiter", std::optional<std::uint64_t>(), 4ULL << 30,
       "KawPow epoch 400 needs up to 4224 MB of GPU memory, more than the 4096 MB this device has; not "
       "built"},
      {"the epoch limiter last", std::optional<std::uint64_t>(), std::nullopt,
       "the node changed the KawPow epoch again within 60 s; waiting"},
  };
  for (const auto& c : cases) {
    lane_ = std::make_shared<FakeLane>();
    lane_->memory = c.memory;
    start();
    // At 1032 MB, epoch 1 fits even the 4 GiB device, so this first job is published in all the
    // cases.
    ASSERT_EQ(offer(7500, std::nullopt), std::nullopt) << c.name;
    const auto first = job();
    // Set only now, because offer() above wrote its own tip. The tick below comes 200 ms after the
    // first job, so the epoch limiter would refuse this work in every case where an earlier check
    // didn't.
    source_->tip = c.tip;
    source_->set_work(make_block(3, 0x207fffff, 9, 400 * 7500));
    shared_->need_new_work.store(true);
    tick();
    EXPECT_EQ(last_error(), c.want) << c.name;
    // Every failure keeps the current job and backs off.
    EXPECT_EQ(job(), first) << c.name;
    EXPECT_EQ(supervisor_->backoff_delay(), 400ms) << c.name;
  }
}

TEST_F(KawpowSupervisorTest, AsksForTheDeviceMemoryForEveryKindOfWork) {
  settings_.algorithm = 0;
  source_->set_work(make_block(0));
  start();
  tick();
  ASSERT_TRUE(job());
  EXPECT_TRUE(std::holds_alternative<JobWork::Sha256d>(job()->work.kind));
  // The device memory is asked for even though SHA-256d work doesn't use it, while the node's tip
  // is asked for only with KawPow work.
  EXPECT_EQ(lane_->memory_calls, 1);
  EXPECT_EQ(source_->tip_calls, 0);
}

TEST_F(KawpowSupervisorTest, EpochAndPeriodChangeLimiters) {
  start();
  EXPECT_EQ(offer(7500, std::nullopt), std::nullopt);  // epoch 1, period 2500
  clock_->advance(5s);
  // A period is three blocks, so 7503 is in period 2501. The change comes 5.2 s after the first
  // job, counting the 200 ms that each tick adds.
  EXPECT_EQ(offer(7503, std::nullopt), "the node changed the KawPow period again within 10 s; waiting");
  clock_->advance(5s);
  // Now at 10.4 s, past the 10 s limit. The epoch is still 1, so its own limiter has no say.
  EXPECT_EQ(offer(7503, std::nullopt), std::nullopt);
  EXPECT_EQ(job()->id, 2U);
  clock_->advance(30s);
  // Epoch 2, offered 40.6 s after epoch 1 was taken at the start.
  EXPECT_EQ(offer(15000, std::nullopt), "the node changed the KawPow epoch again within 60 s; waiting");
  clock_->advance(20s);
  // At 60.8 s. The limit counts from the last change of epoch, at 0 s; had the new period at 10.4
  // s restarted it, this offer would still be refused.
  EXPECT_EQ(offer(15000, std::nullopt), std::nullopt);
  EXPECT_EQ(job()->id, 3U);
}

}  // namespace
}  // namespace mrvd
