/*
 * Checks when a ChangeLimiter lets a new value through. Times are passed in as offsets from a
 * fixed start, so no test has to wait.
 */
#include "mrvd/miner/change_limiter.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace mrvd {
namespace {

using namespace std::chrono_literals;

const Clock::TimePoint start{};

TEST(ChangeLimiter, TheFirstValueAndAnUnchangedOneAlwaysPass) {
  ChangeLimiter<std::uint64_t> limiter(60s);
  EXPECT_TRUE(limiter.allows(7, start));
  limiter.accept(7, start);
  EXPECT_TRUE(limiter.allows(7, start + 1s));
}

TEST(ChangeLimiter, AChangeWaitsForTheWholeInterval) {
  ChangeLimiter<std::uint64_t> limiter(60s);
  limiter.accept(1, start);
  // One millisecond short is refused and exactly 60 s passes, so the bound is inclusive.
  EXPECT_FALSE(limiter.allows(2, start + 59s + 999ms));
  EXPECT_TRUE(limiter.allows(2, start + 60s));
}

TEST(ChangeLimiter, ARefusedValueRecordsNothingAndTheSameValueKeepsItsTime) {
  ChangeLimiter<std::uint64_t> limiter(10s);
  limiter.accept(1, start);
  ASSERT_FALSE(limiter.allows(2, start + 5s));
  // Accepting the same value again later does not restart the interval.
  limiter.accept(1, start + 8s);
  EXPECT_TRUE(limiter.allows(2, start + 10s));
  limiter.accept(2, start + 10s);
  // The interval now runs from the accept at 10 s: 19 s is one second short, 20 s is enough.
  EXPECT_FALSE(limiter.allows(3, start + 19s));
  EXPECT_TRUE(limiter.allows(3, start + 20s));
}

}  // namespace
}  // namespace mrvd
