/*
 * Drives a Worker one pass() at a time on the test's own thread, over a fake clock, block source,
 * RandomX library and GPU lane, and checks which nonces it tries and what it leaves behind. Jobs
 * reach the worker through the slot in EngineShared. Hits come back through the source's
 * submissions, and counters, flags and the last error through EngineShared again. Events that
 * would come from another thread are played by hooks that fire inside a pass. Tests set the
 * source's base before publishing, because the job record copies it.
 */
#include "mrvd/miner/worker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fakes.hpp"
#include "mrvd/miner/engine_shared.hpp"
#include "mrvd/miner/randomx_prepare.hpp"

namespace mrvd {
namespace {

using fakes::FakeClock;
using fakes::FakeLane;
using fakes::FakeRandomx;
using fakes::FakeSensors;
using fakes::FakeSource;
using fakes::make_block;
using namespace std::chrono_literals;

// Target with all 256 bits set: no hash can exceed it, so a RandomX worker hits on the first nonce
// it tries.
const U256 max_target = U256{{~0ULL, ~0ULL, ~0ULL, ~0ULL}};

// Holds the clock, source and engine state that the workers of a test share. GoogleTest builds a
// new fixture for each test, so counters and submissions start fresh.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRandomx::reset();
    make_shared_state();
  }
  // Replaces the whole engine state, including the job slot and any prepared seed. Call it before
  // worker() and the publish helpers, since those use whatever shared_ points to at that moment.
  void make_shared_state(std::shared_ptr<GpuLane> lane = nullptr) {
    shared_ = std::make_shared<EngineShared>(std::move(lane), clock_);
    shared_->randomx_api = &FakeRandomx::api();
  }
  Worker worker(std::uint64_t index, std::uint64_t stride) { return Worker(shared_, source_, index, stride); }

  // Publishes a RandomX job over the fake library and prepares its seed.
  std::shared_ptr<const MiningJob> publish_randomx(std::uint64_t id, const U256& target, bool prepare = true,
                                                   bool continue_after_hit = false) {
    Block block = make_block(2);
    JobWork::Randomx work;
    ByteBuffer header;
    encode_header(block.header, header);
    // The work carries its own encoded copy of the header next to the block. The block is what
    // gets submitted, so both must come from the same header.
    std::copy(header.begin(), header.end(), work.header.begin());
    work.target = target;
    // The header has one field for both uses: the seed for RandomX here, the mix for KawPoW in the
    // GPU tests below.
    work.seed = block.header.mix_or_seed;
    // Without this step the worker finds the job but no seed to hash with, and waits instead of
    // taking the job up.
    if (prepare) {
      FakeSensors sensors;
      EXPECT_EQ(randomx_prepare(*shared_, sensors, false, false, 1, work.seed, FakeRandomx::api()),
                (std::expected<void, std::string>{}));
    }
    return publish(MiningJob{block, clock_->now(), JobWork{work}, id, source_->base, continue_after_hit});
  }
  // The target follows from the compact `bits`: 0x03000001 has exponent 3 and mantissa 1, so it
  // gives 1 * 256^(3-3) = 1. The value must be one sha256d_prepare accepts, as its result is
  // dereferenced unchecked.
  std::shared_ptr<const MiningJob> publish_sha(std::uint64_t id, std::uint32_t bits) {
    Block block = make_block(0, bits);
    return publish(
        MiningJob{block, clock_->now(), JobWork{*sha256d_prepare(block.header)}, id, source_->base, false});
  }
  // The height goes into both the block and the work, and the two must agree. The target plays no
  // part in these tests, since the fake lane's scripted answers decide what is a hit.
  std::shared_ptr<const MiningJob> publish_kawpow(std::uint64_t id, std::uint64_t height,
                                                  bool continue_after_hit = false) {
    Block block = make_block(3, 0x207fffff, 0, static_cast<std::uint32_t>(height));
    JobWork::Kawpow work{height, kawpow_header_hash(block.header), max_target};
    return publish(MiningJob{block, clock_->now(), JobWork{work}, id, source_->base, continue_after_hit});
  }
  // Puts a new record in the slot on each call, even for an id already there, and returns that
  // same record. A test can therefore tell apart "same id" and "same object".
  std::shared_ptr<const MiningJob> publish(MiningJob job) {
    auto shared_job = std::make_shared<const MiningJob>(std::move(job));
    const std::lock_guard lock(shared_->job_slot_lock);
    shared_->job_slot = shared_job;
    return shared_job;
  }
  // The fake library's hash of the job's header with `nonce`, as a number.
  static U256 fake_randomx_value(const MiningJob& job, std::uint64_t nonce) {
    Block block = job.block;
    block.header.nonce = nonce;
    ByteBuffer header;
    encode_header(block.header, header);
    // The digest is read with its first byte as the least significant, the order in which the
    // worker compares it with the target.
    return U256::from_le_bytes(sha256d(header).span());
  }
  std::optional<std::string> last_error() {
    const std::lock_guard lock(shared_->last_error_lock);
    return shared_->last_error;
  }

  // The engine state is built on this same clock, so a worker's waits show up in clock_->sleeps()
  // and take no real time.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::shared_ptr<EngineShared> shared_;
};

// Worker `index` of `stride` tries base + index + i * stride. A RandomX batch without a hit is 32
// hashes, so from base 0 worker 2 of 4 ends at 2 + 32 * 4 = 130, and at 258 after a second batch.
// The hash total belongs to the engine and runs on across jobs: three batches make 96.
TEST_F(WorkerTest, InterleavesNoncesFromTheBaseAndRestartsOnANewJobOnly) {
  auto w = worker(2, 4);
  publish_randomx(1, U256{});  // a zero target: never a hit
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.current_job_id(), 1U);
  EXPECT_EQ(w.next_nonce(), 2U + 32 * 4);
  EXPECT_EQ(shared_->total_hashes.load(), 32U);
  // Re-published under the same id: the worker keeps its place.
  publish_randomx(1, U256{});
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.next_nonce(), 2U + 64 * 4);
  // A new job with the same base starts again at base + index.
  source_->set_base(1000);
  publish_randomx(2, U256{});
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.next_nonce(), 1002U + 32 * 4);
  EXPECT_EQ(shared_->total_hashes.load(), 96U);
}

TEST_F(WorkerTest, WritesEachNonceLittleEndianIntoTheHeaderItHashes) {
  FakeRandomx::record_nonces = true;
  struct Case {
    std::uint64_t base, index, stride;
    std::uint64_t first;
  };
  // The second base has eight different bytes, so a swapped byte order would show. In the third,
  // 2^64 - 2 plus 3 wraps to 1.
  const Case cases[] = {
      {0, 2, 4, 2},
      {0x0102030405060708ULL, 0, 1, 0x0102030405060708ULL},
      {~0ULL - 1, 3, 4, 1},  // base + index wraps
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    {
      // The inner braces release the lock before the pass, during which the fake library records
      // its nonces.
      const std::lock_guard lock(FakeRandomx::nonces_lock);
      FakeRandomx::nonces.clear();
    }
    source_->set_base(c.base);
    auto w = worker(c.index, c.stride);
    // Ids start at 1, because a worker that has taken no job yet reports id 0.
    publish_randomx(++id, U256{});
    ASSERT_TRUE(w.pass());
    std::vector<std::uint64_t> want;
    for (std::uint64_t i = 0; i < 32; ++i) want.push_back(c.first + i * c.stride);
    const std::lock_guard lock(FakeRandomx::nonces_lock);
    EXPECT_EQ(FakeRandomx::nonces, want) << c.base << " " << c.index;
  }
}

TEST_F(WorkerTest, AHitTakesAJobRepublishedUnderTheSameId) {
  auto w = worker(0, 1);
  publish_randomx(4, max_target);
  // Between the worker's set-up and its hit the supervisor re-publishes the
  // job: a new record with the same id, which the hit must still take.
  std::shared_ptr<const MiningJob> republished;
  // The hook runs inside pass(), after the worker has read the slot. The hit must therefore match
  // the slot by id: comparing pointers would drop a valid block here.
  source_->on_nonce_base = [&] { republished = publish_randomx(4, max_target); };
  ASSERT_TRUE(w.pass());
  ASSERT_NE(republished, nullptr);
  EXPECT_EQ(source_->submissions().size(), 1U);
  EXPECT_EQ(shared_->current_job(), nullptr);
  EXPECT_EQ(shared_->blocks_found.load(), 1U);
  EXPECT_TRUE(shared_->need_new_work.load());
}

TEST_F(WorkerTest, Sha256dBatchesOf20000) {
  auto w = worker(1, 3);
  publish_sha(1, 0x03000001);  // target 1: practically never met
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.next_nonce(), 1U + 20000 * 3);
  EXPECT_EQ(shared_->total_hashes.load(), 20000U);
}

// The nonces of a batch go side by side; whichever lane the hit falls on, it
// is reported at its own nonce with the tries before it counted, and no later one.
TEST_F(WorkerTest, Sha256dHitOnEitherLaneOfAPairIsReportedAtItsNonce) {
  const Block block = make_block(0);
  const auto digest = [&](std::uint64_t nonce) {
    BlockHeader header = block.header;
    header.nonce = nonce;
    ByteBuffer encoded;
    encode_header(header, encoded);
    return sha256d(encoded);
  };
  // The lowest digest of the first 256 nonces as the target: from any base
  // below it, that nonce is the first hit.
  std::uint64_t lowest = 0;
  // The strict comparison keeps the earlier nonce on a tie, so no nonce before `lowest` can meet
  // the target.
  for (std::uint64_t nonce = 1; nonce < 256; ++nonce) {
    if (digest(nonce).bytes < digest(lowest).bytes) lowest = nonce;
  }
  // The base lies up to 2 * kSha256dLanes - 1 below `lowest`; a smaller `lowest` would wrap it
  // below zero, out of the range searched above.
  ASSERT_GE(lowest, 2 * kSha256dLanes);
  // Shifting the base moves the hit from lane to lane of the second group. With two lanes and a
  // lowest of 100, base 98 gives groups 98, 99 and 100, 101 with the hit on lane 0; base 97 gives
  // 97, 98 and 99, 100 with the hit on lane 1.
  for (std::size_t lane = 0; lane < kSha256dLanes; ++lane) {
    // A fresh source and state per lane keep the submission and hash counts from adding up over
    // the loop.
    source_ = std::make_shared<FakeSource>();
    make_shared_state();
    const std::uint64_t base = lowest - kSha256dLanes - lane;  // one whole group before the hit's
    source_->set_base(base);
    auto work = *sha256d_prepare(block.header);
    work.target = digest(lowest).bytes;
    publish(MiningJob{block, clock_->now(), JobWork{work}, 1, base, false});
    auto w = worker(0, 1);
    ASSERT_TRUE(w.pass());
    const auto submitted = source_->submissions();
    ASSERT_EQ(submitted.size(), 1U) << "lane " << lane;
    EXPECT_EQ(submitted[0].header.nonce, lowest) << "lane " << lane;
    // Both ends count: from base 97 to 100 makes 4 tries. In the lane 0 case the nonce beside the
    // hit was hashed too, but must not be counted.
    EXPECT_EQ(shared_->total_hashes.load(), lowest - base + 1) << "lane " << lane;
  }
}

// The start, 2^64 - 2 + 3, wraps to 1, and the batch then ends at 1 + 32 * 4 = 129.
TEST_F(WorkerTest, NonceArithmeticWraps) {
  source_->set_base(~0ULL - 1);
  auto w = worker(3, 4);
  publish_randomx(1, U256{});
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.next_nonce(), 1U + 32 * 4);
}

// Base 40 and index 1 start the search at 41 with stride 2. A hit at 45, for example, is the third
// try, (45 - 41) / 2 + 1, and leaves the next nonce at 47.
TEST_F(WorkerTest, HitOnANormalJobTakesItSubmitsAndAsksForWork) {
  auto w = worker(1, 2);
  source_->set_base(40);
  const auto job = publish_sha(7, 0x207fffff);  // about every other hash meets it
  ASSERT_TRUE(w.pass());
  const auto submitted = source_->submissions();
  ASSERT_EQ(submitted.size(), 1U);
  const std::uint64_t nonce = submitted[0].header.nonce;
  EXPECT_EQ((nonce - 41) % 2, 0U);
  Block want = job->block;
  want.header.nonce = nonce;
  // Only the nonce may differ from the published block.
  EXPECT_EQ(submitted[0], want);
  EXPECT_EQ(shared_->total_hashes.load(), (nonce - 41) / 2 + 1);
  EXPECT_EQ(shared_->blocks_found.load(), 1U);
  EXPECT_EQ(shared_->last_block_time, clock_->now());
  EXPECT_TRUE(shared_->need_new_work.load());
  EXPECT_EQ(shared_->current_job(), nullptr);
  // It keeps the job, one step past its hit, should the job come back.
  EXPECT_EQ(w.current_job_id(), 7U);
  EXPECT_EQ(w.next_nonce(), nonce + 2);
}

// The supervisor holds back while a taken job's block waits for its answer,
// however the submission ends.
TEST_F(WorkerTest, ASubmissionIsInFlightFromTheTakeUntilTheAnswer) {
  // Holds the in-flight count as seen from inside each submission. Had the first one not been
  // counted down again, the second would read 2.
  std::vector<std::uint64_t> during;
  source_->on_submit = [&] {
    during.push_back(shared_->submissions_in_flight.load());
    if (during.size() == 2) throw std::runtime_error("the line went dead");
  };
  auto w = worker(0, 1);
  publish_randomx(1, max_target);
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(shared_->submissions_in_flight.load(), 0U);
  publish_randomx(2, max_target);
  // The exception leaves pass(), yet the count must still drop to 0; otherwise the supervisor
  // would go on holding back for an answer that never comes.
  EXPECT_THROW(static_cast<void>(w.pass()), std::runtime_error);
  EXPECT_EQ(during, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(shared_->submissions_in_flight.load(), 0U);
}

// A refused block still uses up the job and asks for new work. Only the found count and the block
// time stay untouched.
TEST_F(WorkerTest, RejectedSubmissionBecomesTheLastError) {
  source_->submit_results.push_back(
      std::unexpected(NodeError::from_text("the node rejected the block: high-hash")));
  auto w = worker(0, 1);
  publish_randomx(1, max_target);
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(last_error(), "the node rejected the block: high-hash");
  EXPECT_EQ(shared_->blocks_found.load(), 0U);
  EXPECT_EQ(shared_->last_block_time, std::nullopt);
  EXPECT_TRUE(shared_->need_new_work.load());
  EXPECT_EQ(shared_->current_job(), nullptr);
}

// The supervisor brings a job back under its id when the node refused its
// block and hands out the same template: the worker goes on past its hit, so
// its next block differs, whatever the kind of work.
TEST_F(WorkerTest, ATakenJobThatComesBackGoesOnPastTheHit) {
  const std::string refusal = "the node rejected the block: rejected";
  for (const std::string kind : {"sha256d", "randomx", "kawpow"}) {
    SCOPED_TRACE(kind);
    auto lane = std::make_shared<FakeLane>();
    // Reports a hit one past the start of any range. A worker that searched its old range again
    // would thus submit the same nonce twice, and the comparison at the end would fail.
    lane->answer_fn = [](const fakes::SearchCall& call) {
      return GpuSearchOutcome{GpuSearchOutcome::Found{call.start + 1, Hash256{}}};
    };
    make_shared_state(lane);
    // A new source per kind, with one refusal queued for each of the two submissions.
    source_ = std::make_shared<FakeSource>();
    for (int i = 0; i < 2; ++i)
      source_->submit_results.push_back(std::unexpected(NodeError::from_text(refusal)));
    const auto publish_job = [&] {
      if (kind == "sha256d") return publish_sha(1, 0x207fffff);
      if (kind == "randomx") return publish_randomx(1, max_target);
      return publish_kawpow(1, 7500);
    };
    auto w = worker(0, 1);
    publish_job();
    ASSERT_TRUE(w.pass());
    ASSERT_EQ(shared_->current_job(), nullptr);
    ASSERT_TRUE(w.pass());  // the slot is empty: it polls
    publish_job();
    ASSERT_TRUE(w.pass());
    const auto submitted = source_->submissions();
    ASSERT_EQ(submitted.size(), 2U);
    // RandomX, for instance, hits at nonce 0 and then at 1. Starting over from the base would send
    // the refused block again.
    EXPECT_LT(submitted[0].header.nonce, submitted[1].header.nonce);
    EXPECT_EQ(last_error(), refusal);
    EXPECT_EQ(shared_->blocks_found.load(), 0U);
  }
}

// Two workers hit on one job, and only the first to take it from the slot may submit. The loser's
// hash still counts, hence a total of 2, and it moves past its hit from 1 to 3.
TEST_F(WorkerTest, AHitOnAJobTakenMeanwhileIsDropped) {
  auto first = worker(0, 2);
  auto second = worker(1, 2);
  publish_randomx(1, max_target);
  // The second worker reads the slot; before it hashes, the first takes the job.
  source_->on_nonce_base = [&] { ASSERT_TRUE(first.pass()); };
  ASSERT_TRUE(second.pass());
  EXPECT_EQ(source_->submissions().size(), 1U);
  EXPECT_EQ(source_->submissions()[0].header.nonce, 0U);
  EXPECT_EQ(shared_->blocks_found.load(), 1U);
  EXPECT_EQ(shared_->total_hashes.load(), 2U);
  EXPECT_EQ(second.current_job_id(), 1U);
  EXPECT_EQ(second.next_nonce(), 3U);

  // Likewise when the supervisor replaced the job meanwhile.
  shared_->need_new_work.store(false);
  publish_randomx(2, max_target);
  // The hit belongs to job 2 but the slot now holds job 3. The worker must neither take job 3 nor
  // ask for new work, which is why the flag left by the first half was cleared.
  source_->on_nonce_base = [&] { publish_randomx(3, U256{}); };
  ASSERT_TRUE(second.pass());
  EXPECT_EQ(source_->submissions().size(), 1U);
  EXPECT_FALSE(shared_->need_new_work.load());
  ASSERT_NE(shared_->current_job(), nullptr);
  EXPECT_EQ(shared_->current_job()->id, 3U);
}

TEST_F(WorkerTest, RandomxHashEqualToTheTargetIsAHitOneMoreIsNot) {
  // Published only to get a header to compute the hash from. The later jobs use the same block, so
  // the value for nonce 5 holds for them as well.
  auto probe = publish_randomx(1, U256{});
  const U256 value = fake_randomx_value(*probe, 5);
  source_->set_base(5);
  publish_randomx(2, value);
  auto hit = worker(0, 1);
  ASSERT_TRUE(hit.pass());
  ASSERT_EQ(source_->submissions().size(), 1U);
  EXPECT_EQ(source_->submissions()[0].header.nonce, 5U);

  // Target one below the hash of nonce 5: nonce 5 misses.
  U256 below = value;
  // Subtracts one with borrow, lowest limb first. A limb that was 0 wraps to all ones and the loop
  // goes on to the next: limbs {0, 7} become {~0, 6}.
  for (auto& limb : below.limbs) {
    if (limb-- != 0) break;
  }
  source_->submitted.clear();
  publish_randomx(3, below);
  auto miss = worker(0, 1000);  // steps past every other nonce of the batch
  ASSERT_TRUE(miss.pass());
  // Other nonces of the batch may meet this target by chance, so the check is only that 5 is not
  // among those submitted.
  for (const auto& block : source_->submissions()) EXPECT_NE(block.header.nonce, 5U);
  EXPECT_GT(miss.next_nonce(), 5U);
}

// With this flag a hit neither empties the slot nor counts as a found block, even when accepted. A
// hit still ends the pass, so two passes submit nonces 0 and 3 and leave the next at 6. A refusal
// is recorded as the last error, but the job goes on.
TEST_F(WorkerTest, ContinueAfterHitKeepsMiningTheSameJob) {
  auto w = worker(0, 3);
  publish_randomx(1, max_target, true, /*continue_after_hit=*/true);
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  const auto submitted = source_->submissions();
  ASSERT_EQ(submitted.size(), 2U);
  EXPECT_EQ(submitted[0].header.nonce, 0U);
  EXPECT_EQ(submitted[1].header.nonce, 3U);
  EXPECT_EQ(w.next_nonce(), 6U);
  EXPECT_EQ(shared_->blocks_found.load(), 0U);
  EXPECT_EQ(shared_->last_block_time, std::nullopt);
  EXPECT_FALSE(shared_->need_new_work.load());
  ASSERT_NE(shared_->current_job(), nullptr);
  EXPECT_EQ(w.current_job_id(), 1U);
  source_->submit_results.push_back(std::unexpected(NodeError::from_text("the node said: no")));
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(last_error(), "the node said: no");
  EXPECT_EQ(w.current_job_id(), 1U);
}

// The worker takes up the job only once both seed and VM are there; until then its id stays 0 and
// pass() still returns true. It waits 20 ms for a missing seed and 200 ms after a failed VM, then
// tries again on the next pass.
TEST_F(WorkerTest, WaitsForTheSeedAndRetriesAFailedMachine) {
  auto w = worker(0, 1);
  publish_randomx(1, U256{}, /*prepare=*/false);
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.current_job_id(), 0U);
  EXPECT_EQ(clock_->sleeps(), (std::vector<Clock::Duration>{20ms}));
  FakeSensors sensors;
  // The seed comes from the same make_block(2) header that publish_randomx used; another seed
  // would leave the worker waiting.
  ASSERT_EQ(randomx_prepare(*shared_, sensors, false, false, 1, make_block(2).header.mix_or_seed,
                            FakeRandomx::api()),
            (std::expected<void, std::string>{}));
  FakeRandomx::fail_vm = true;
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(last_error(), "RandomX: the VM couldn't be created");
  EXPECT_EQ(clock_->sleeps().back(), 200ms);
  FakeRandomx::fail_vm = false;
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.current_job_id(), 1U);
  EXPECT_EQ(shared_->total_hashes.load(), 32U);
}

// An empty slot doesn't make the worker forget its job: 32 hashes, one poll and 32 more under the
// same id end at nonce 64, not back at 32.
TEST_F(WorkerTest, EmptySlotPollsAndKeepsThePlaceInTheJob) {
  auto w = worker(0, 1);
  publish_randomx(1, U256{});
  ASSERT_TRUE(w.pass());
  shared_->withdraw_job();
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(clock_->sleeps().back(), 20ms);
  EXPECT_EQ(shared_->total_hashes.load(), 32U);
  // The job comes back under its id: the worker goes on where it was.
  publish_randomx(1, U256{});
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.next_nonce(), 64U);
  shared_->stop.store(true);
  EXPECT_FALSE(w.pass());
  // The worker is still in scope here, so its VM was released by the pass that saw the stop, not
  // by the destructor.
  EXPECT_EQ(FakeRandomx::vms.load(), 0);
}

// The same fixture with a scriptable GPU lane in the engine state. Pushed answers are used up in
// order.
class GpuWorkerTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    lane_ = std::make_shared<FakeLane>();
    // The base SetUp has already built a state without a lane, so it is replaced here, before any
    // worker or job exists.
    make_shared_state(lane_);
  }
  std::shared_ptr<FakeLane> lane_;
};

// The lane is asked for 1000 nonces per call: 10 to 1009, then 1010 to 2009, where 1500 hits.
// Unlike a CPU batch, the whole call counts, so the total is 2000 despite the early hit. The
// lane's mix must land in the submitted header.
TEST_F(GpuWorkerTest, SearchesFromTheNextNonceAndSubmitsTheLanesHit) {
  auto w = worker(0, 1);
  source_->set_base(10);
  const auto job = publish_kawpow(1, 7499);
  Hash256 mix;
  mix.bytes[0] = 0x33;
  lane_->push(GpuSearchOutcome{GpuSearchOutcome::NotFound{}});
  lane_->push(GpuSearchOutcome{GpuSearchOutcome::Found{1500, mix}});
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  const auto calls = lane_->search_calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].start, 10U);
  EXPECT_EQ(calls[1].start, 1010U);
  EXPECT_EQ(calls[0].count, 1000U);
  EXPECT_EQ(calls[0].height, 7499U);
  EXPECT_EQ(calls[0].header_hash, std::get<JobWork::Kawpow>(job->work.kind).header_hash);
  EXPECT_EQ(shared_->total_hashes.load(), 2000U);
  const auto submitted = source_->submissions();
  ASSERT_EQ(submitted.size(), 1U);
  EXPECT_EQ(submitted[0].header.nonce, 1500U);
  EXPECT_EQ(submitted[0].header.mix_or_seed, mix);
  EXPECT_EQ(shared_->blocks_found.load(), 1U);
}

// After a hit at 612 in the range from 100, the next call starts at 1100, not at 613. The rest of
// the range isn't searched again.
TEST_F(GpuWorkerTest, ContinueAfterHitGoesOnFromTheNextCall) {
  auto w = worker(0, 1);
  source_->set_base(100);
  publish_kawpow(1, 7500, /*continue_after_hit=*/true);
  Hash256 mix;
  mix.bytes[31] = 0x77;
  lane_->push(GpuSearchOutcome{GpuSearchOutcome::Found{612, mix}});
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  const auto calls = lane_->search_calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1].start, 1100U);  // advanced by the call's count only
  const auto submitted = source_->submissions();
  ASSERT_EQ(submitted.size(), 1U);
  EXPECT_EQ(submitted[0].header.nonce, 612U);
  EXPECT_EQ(submitted[0].header.mix_or_seed, mix);
  EXPECT_EQ(shared_->total_hashes.load(), 2000U);
  EXPECT_EQ(shared_->blocks_found.load(), 0U);
  EXPECT_FALSE(shared_->need_new_work.load());
  EXPECT_NE(shared_->current_job(), nullptr);
  EXPECT_EQ(w.current_job_id(), 1U);
}

// A KawPoW epoch is 7500 blocks, so heights 7499 and 7500 lie on either side of a boundary and the
// flag must go up again for the second job.
TEST_F(GpuWorkerTest, PreparingIsSetForTheFirstSearchOfAnEpoch) {
  std::vector<bool> seen;
  lane_->answer_fn = [&](const fakes::SearchCall&) {
    // Read from inside the search, as the flag is down again by the time pass() returns.
    seen.push_back(shared_->preparing.load());
    return GpuSearchOutcome{GpuSearchOutcome::NotFound{}};
  };
  auto w = worker(0, 1);
  publish_kawpow(1, 7499);
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  publish_kawpow(2, 7500);
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(shared_->preparing.load());
}

TEST_F(GpuWorkerTest, FailuresBackOffDoublingToSixtySecondsAndASuccessResets) {
  auto w = worker(0, 1);
  publish_kawpow(1, 1);
  // Adds up one back-off and clears the record for the next. The wait must come in slices of at
  // most 100 ms, because the worker can notice a stop only between them.
  const auto total_sleep = [&] {
    Clock::Duration total{};
    for (const auto d : clock_->sleeps()) {
      EXPECT_LE(d, 100ms);
      total += d;
    }
    clock_->clear_sleeps();
    return std::chrono::duration_cast<std::chrono::seconds>(total).count();
  };
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 8; ++i) {
    lane_->push(GpuSearchOutcome{GpuSearchOutcome::Failed{"out of memory"}});
    ASSERT_TRUE(w.pass());
    waits.push_back(total_sleep());
  }
  // The wait doubles per failure, and the seventh would be 64 seconds but is capped at 60.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(last_error(), "Fake GPU: out of memory");
  EXPECT_EQ(shared_->total_hashes.load(), 0U);
  ASSERT_TRUE(w.pass());  // NotFound
  // One search without an error is enough to reset the wait, even if it finds nothing.
  EXPECT_EQ(w.gpu_backoff_seconds(), 1U);
  lane_->push(GpuSearchOutcome{GpuSearchOutcome::Failed{"again"}});
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(total_sleep(), 1);
}

TEST_F(GpuWorkerTest, StopEndsABackOffWithinOneSlice) {
  auto w = worker(0, 1);
  publish_kawpow(1, 1);
  for (int i = 0; i < 7; ++i) {
    lane_->push(GpuSearchOutcome{GpuSearchOutcome::Failed{"x"}});
    ASSERT_TRUE(w.pass());
  }
  ASSERT_EQ(w.gpu_backoff_seconds(), 60U);
  lane_->push(GpuSearchOutcome{GpuSearchOutcome::Failed{"x"}});
  const auto before = clock_->now();
  int slices = 0;
  // Set only now, so that the slices of the seven earlier back-offs aren't counted. Thirty slices
  // of 100 ms make the 3 s expected below, out of a wait of 60 s.
  clock_->on_sleep = [&] {
    if (++slices == 30) shared_->stop.store(true);
  };
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(clock_->now() - before, 3s);
  // The interrupted pass still returned true; it is the next one that reports the stop.
  EXPECT_FALSE(w.pass());
}

// With no lane in the engine state, KawPoW work can't be searched. The worker must leave the job
// untaken, with its id at 0 and no hashes counted, and pass() must still return true so that it
// lives on for later jobs.
TEST(WorkerWithoutLane, DropsKawpowWork) {
  auto clock = std::make_shared<FakeClock>();
  auto shared = std::make_shared<EngineShared>(nullptr, clock);
  auto source = std::make_shared<FakeSource>();
  Block block = make_block(3);
  {
    const std::lock_guard lock(shared->job_slot_lock);
    shared->job_slot = std::make_shared<const MiningJob>(
        MiningJob{block, clock->now(), JobWork{JobWork::Kawpow{1, Hash256{}, U256{}}}, 1, 0, false});
  }
  Worker w(shared, source, 0, 1);
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.current_job_id(), 0U);
  EXPECT_EQ(shared->total_hashes.load(), 0U);
}

}  // namespace
}  // namespace mrvd
