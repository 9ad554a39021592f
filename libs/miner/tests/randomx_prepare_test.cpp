/*
 * Runs `randomx_prepare` against a fake RandomX library, clock and sensors, and checks the mode,
 * the source and the flags it leaves in the engine's shared state. The fake's switches and
 * counters are static, so they are reset before each test, while the engine state is new with each
 * fixture. Tests set the fake's outcome, prepare a seed, then read the shared state under its
 * locks. Within one test the state carries over, which is how repeated seeds and replaced sources
 * are checked.
 */
#include "mrvd/miner/randomx_prepare.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fakes.hpp"

namespace mrvd {
namespace {

using fakes::FakeClock;
using fakes::FakeRandomx;
using fakes::FakeSensors;

// A default-constructed `expected<void, ...>` holds success, so results can be compared with it
// directly.
const std::expected<void, std::string> prepared;

class RandomxPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeRandomx::reset(); }

  // Each call works on the same `shared_`, so a later call meets the seed and source of the one
  // before. Four is the number of threads asked for.
  std::expected<void, std::string> prepare(bool fast_allowed, const Hash256& seed, bool large_pages = true) {
    return randomx_prepare(shared_, sensors_, fast_allowed, large_pages, 4, seed, FakeRandomx::api());
  }
  // Both values are read under one lock, so the pair can't mix an old mode with a new qualifier.
  std::pair<RandomxMode, bool> mode() {
    const std::lock_guard lock(shared_.randomx_mode_lock);
    return {shared_.randomx_mode, shared_.randomx_qualifier};
  }
  // False both when there is no source at all and when the source isn't the full dataset.
  bool source_is_full() {
    const std::lock_guard lock(shared_.randomx_state_lock);
    return shared_.randomx_source &&
           std::holds_alternative<RandomxSource::Full>(shared_.randomx_source->kind);
  }

  EngineShared shared_{nullptr, std::make_shared<FakeClock>()};
  FakeSensors sensors_;
  const Hash256 seed_a{{0xA}};
  const Hash256 seed_b{{0xB}};
};

// The qualifier depends on the mode: with Fast it means large pages were granted, with LowMemory
// that fast mode was allowed but couldn't be had. Two dataset attempts mean large pages were tried
// first and normal pages after. An unknown amount of memory doesn't rule out fast mode, but one
// byte under the limit does, without any attempt.
TEST_F(RandomxPrepareTest, ModeAndQualifierByOutcome) {
  struct Case {
    const char* name;
    bool fast_allowed;
    std::optional<std::uint64_t> memory;
    bool dataset_fails;
    bool large_pages_granted;
    RandomxMode mode;
    bool qualifier;
    int dataset_attempts;
  };
  const Case cases[] = {
      {"fast, normal pages", true, kFastRandomxMemory, false, false, RandomxMode::Fast, false, 2},
      {"fast, large pages", true, std::nullopt, false, true, RandomxMode::Fast, true, 1},
      {"memory one byte short", true, kFastRandomxMemory - 1, false, false, RandomxMode::LowMemory, true, 0},
      {"dataset refused", true, 64ULL << 30, true, false, RandomxMode::LowMemory, true, 2},
      {"fast not allowed", false, 64ULL << 30, false, false, RandomxMode::LowMemory, false, 0},
  };
  for (const auto& c : cases) {
    FakeRandomx::reset();
    FakeRandomx::fail_dataset = c.dataset_fails;
    FakeRandomx::grant_large_pages = c.large_pages_granted;
    sensors_.memory = c.memory;
    // A new seed each time, so that the preparation runs.
    const Hash256 seed{{static_cast<std::uint8_t>(&c - cases + 1)}};
    EXPECT_EQ(prepare(c.fast_allowed, seed), prepared) << c.name;
    EXPECT_EQ(mode(), std::make_pair(c.mode, c.qualifier)) << c.name;
    EXPECT_EQ(FakeRandomx::dataset_allocs.load(), c.dataset_attempts) << c.name;
    EXPECT_EQ(source_is_full(), c.mode == RandomxMode::Fast) << c.name;
    EXPECT_FALSE(shared_.preparing.load());
  }
  // Only the engine's current source is alive: the cache went once the dataset stood.
  EXPECT_EQ(FakeRandomx::datasets.load() + FakeRandomx::caches.load(), 1);
}

TEST_F(RandomxPrepareTest, TheSameSeedAgainCostsNothing) {
  ASSERT_EQ(prepare(false, seed_a), prepared);
  const int memory_calls = sensors_.memory_calls;
  bool preparing_seen = false;
  ASSERT_EQ(prepare(false, seed_a), prepared);
  preparing_seen = shared_.preparing.load();
  EXPECT_FALSE(preparing_seen);
  // An unchanged seed returns before the sensors are asked or anything is allocated.
  EXPECT_EQ(sensors_.memory_calls, memory_calls);
  EXPECT_EQ(FakeRandomx::cache_allocs.load(), 1);
  ASSERT_EQ(prepare(false, seed_b), prepared);
  EXPECT_EQ(FakeRandomx::cache_allocs.load(), 2);
  EXPECT_EQ(shared_.randomx_seed, seed_b);
}

TEST_F(RandomxPrepareTest, PreparingSpansTheBuildAndThePreviousSourceGoesFirst) {
  ASSERT_EQ(prepare(false, seed_a), prepared);
  bool preparing = false;
  bool had_source = true;
  std::pair<RandomxMode, bool> mode_meanwhile;
  // The hook runs in the middle of the preparation and takes both state locks itself, so the
  // preparation is expected to hold neither while it allocates.
  FakeRandomx::on_alloc_cache = [&] {
    preparing = shared_.preparing.load();
    {
      const std::lock_guard lock(shared_.randomx_state_lock);
      had_source = shared_.randomx_source.has_value();
    }
    mode_meanwhile = mode();
  };
  ASSERT_EQ(prepare(true, seed_b), prepared);
  // The hook refers to this test's local variables, so it is removed once the call is over.
  FakeRandomx::on_alloc_cache = nullptr;
  EXPECT_TRUE(preparing);
  EXPECT_FALSE(had_source);
  // The mode changes only once the new source stands.
  EXPECT_EQ(mode_meanwhile, std::make_pair(RandomxMode::LowMemory, false));
  EXPECT_EQ(mode(), std::make_pair(RandomxMode::Fast, false));
  EXPECT_FALSE(shared_.preparing.load());
  // The dataset is built on the threads asked for.
  EXPECT_EQ(FakeRandomx::dataset_threads.load(), 4);
}

TEST_F(RandomxPrepareTest, CacheFailureLeavesNoSourceAndTheModeAsItWas) {
  ASSERT_EQ(prepare(false, seed_a), prepared);
  FakeRandomx::fail_cache = true;
  EXPECT_EQ(prepare(true, seed_b), std::unexpected(std::string("RandomX: the cache couldn't be allocated")));
  EXPECT_EQ(mode(), std::make_pair(RandomxMode::LowMemory, false));
  EXPECT_FALSE(shared_.randomx_source.has_value());
  EXPECT_FALSE(shared_.preparing.load());
  // Nor is seed A prepared any more: its source was released first.
  FakeRandomx::fail_cache = false;
  ASSERT_EQ(prepare(false, seed_a), prepared);
  // Three allocations: seed A, the refused one for seed B, and seed A again.
  EXPECT_EQ(FakeRandomx::cache_allocs.load(), 3);
}

}  // namespace
}  // namespace mrvd
