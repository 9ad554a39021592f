#include <gtest/gtest.h>

#include "mrvd/app/subcommands.hpp"

namespace {

using mrvd::RandomxMode;

TEST(BenchCommand, ResultLineNamesTheModeAndDividesPerThread) {
  struct Case {
    std::uint64_t rate;
    RandomxMode mode;
    bool qualifier;
    std::uint64_t threads;
    std::uint64_t seconds;
    const char* line;
  };
  const Case cases[] = {
      {8'000, RandomxMode::Fast, true, 8, 5,
       "RandomX (fast mode, large pages): 8.00 kH/s total, 1.00 kH/s per thread over 5 s\n"},
      // 7999 / 8 is 999 whole hashes: never rounded up into the next unit.
      {7'999, RandomxMode::Fast, false, 8, 1,
       "RandomX (fast mode): 8.00 kH/s total, 999 H/s per thread over 1 s\n"},
      {2'999, RandomxMode::LowMemory, true, 2, 600,
       "RandomX (low-memory mode: this computer doesn't have 2.3 GB free): 3.00 kH/s total, 1.50 kH/s per "
       "thread over 600 s\n"},
      {5, RandomxMode::LowMemory, false, 7, 5,
       "RandomX (low-memory mode): 5 H/s total, 0 H/s per thread over 5 s\n"},
  };
  for (const auto& c : cases) {
    mrvd::RandomxBenchmark result;
    result.hashes_per_second = c.rate;
    result.randomx_mode = c.mode;
    result.randomx_qualifier = c.qualifier;
    EXPECT_EQ(mrvd::randomx_bench_line(result, c.threads, c.seconds), c.line);
  }
}

}  // namespace
