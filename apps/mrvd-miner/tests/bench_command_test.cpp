/*
 * Checks the text, exit code and tool calls of the benchmark commands without hashing anything.
 * The RandomX test formats made-up results directly. The GPU tests go through bench_gpu, which
 * passes run_gpu_bench fake tools and line sinks that return fixed answers and record into a
 * GpuBenchRun, so a test can compare both what was printed and what was asked of the tools.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/app/subcommands.hpp"

namespace {

using mrvd::RandomxMode;

// The per-thread rate is divided in whole hashes and then formatted: 2,999 / 2 is 1,499, shown as
// 1.50 kH/s, and 5 / 7 is 0. The qualifier means large pages in fast mode but too little free
// memory in low-memory mode.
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

// The GPU benchmark over tools that record what they are asked.
struct GpuBenchRun {
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::uint8_t code = 0;
  // The device number and the seconds of each benchmark call.
  std::vector<std::pair<std::uint64_t, float>> benchmarked;
  int listed = 0;
  // The kind and bus of each sensor that was read.
  std::vector<std::pair<mrvd::GpuSensor::Kind, std::uint32_t>> read;
};

// Runs the command once with fixed answers. The tools and sinks hold references to `run` and the
// parameters, which is fine because they are used within this call.
GpuBenchRun bench_gpu(std::uint64_t gpu, std::uint64_t seconds,
                      std::expected<std::uint64_t, mrvd::GpuError> rate, std::vector<mrvd::GpuDevice> gpus,
                      std::optional<float> reading) {
  GpuBenchRun run;
  mrvd::GpuBenchTools tools{
      .benchmark =
          [&](std::uint64_t n, float s) {
            run.benchmarked.emplace_back(n, s);
            return rate;
          },
      .list =
          [&] {
            ++run.listed;
            return gpus;
          },
      .temperature =
          [&](mrvd::GpuSensor::Kind kind, std::uint32_t bus) {
            run.read.emplace_back(kind, bus);
            return reading;
          },
  };
  const mrvd::LineSink lines{.out = [&](std::string_view l) { run.out.emplace_back(l); },
                             .err = [&](std::string_view l) { run.err.emplace_back(l); }};
  run.code = mrvd::run_gpu_bench(gpu, seconds, tools, lines);
  return run;
}

// `index` is the number a user passes to choose a GPU, and need not equal the position in the
// list.
mrvd::GpuDevice device(std::uint64_t index, mrvd::GpuSensor sensor) {
  mrvd::GpuDevice d;
  d.name = "GPU";
  d.index = index;
  d.sensor = sensor;
  return d;
}

// GPU 2 sits at position 1 of the list, so a lookup by position would fail here. Just its own
// sensor, AMD on bus 12, may be read, and 64.5 degrees prints as 64.
TEST(BenchCommand, GpuRateAndTemperatureOfTheDeviceWithThatNumber) {
  const auto run = bench_gpu(
      2, 7, 1'500'000, {device(0, mrvd::GpuSensor::nvidia(1)), device(2, mrvd::GpuSensor::amd(12))}, 64.5f);
  EXPECT_EQ(run.out,
            (std::vector<std::string>{"building KawPow's dataset on GPU 2 (about 1 GB)...\n",
                                      "KawPow on GPU 2: 1.50 MH/s over 7 s\n", "GPU 2 temperature: 64 C\n"}));
  EXPECT_TRUE(run.err.empty());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.benchmarked, (std::vector<std::pair<std::uint64_t, float>>{{2, 7.0f}}));
  EXPECT_EQ(run.read,
            (std::vector<std::pair<mrvd::GpuSensor::Kind, std::uint32_t>>{{mrvd::GpuSensor::Kind::Amd, 12}}));
}

// Four ways to have no temperature give the same line and still exit code 0. Where `reads` is 0 a
// reading of 50 is on offer, so a wrong sensor call would show both in the text and in the count.
TEST(BenchCommand, GpuTemperatureUnknownSaysTheDriverDoesNotReportIt) {
  const std::string unknown = "GPU 1 temperature: its driver doesn't report it\n";
  struct Case {
    const char* name;
    std::vector<mrvd::GpuDevice> gpus;
    std::optional<float> reading;
    std::size_t reads;
  };
  const Case cases[] = {
      {.name = "no sensor", .gpus = {device(1, mrvd::GpuSensor::none())}, .reading = 50.0f, .reads = 0},
      {.name = "sensor without a reading",
       .gpus = {device(1, mrvd::GpuSensor::nvidia(3))},
       .reading = {},
       .reads = 1},
      {.name = "the device is gone from the list",
       .gpus = {device(0, mrvd::GpuSensor::amd(1))},
       .reading = 50.0f,
       .reads = 0},
      {.name = "no devices", .gpus = {}, .reading = 50.0f, .reads = 0},
  };
  for (const auto& c : cases) {
    const auto run = bench_gpu(1, 1, 999, c.gpus, c.reading);
    // Stops the test on a wrong count, because the next checks index into `out`.
    ASSERT_EQ(run.out.size(), 3u) << c.name;
    EXPECT_EQ(run.out[1], "KawPow on GPU 1: 999 H/s over 1 s\n") << c.name;
    EXPECT_EQ(run.out[2], unknown) << c.name;
    EXPECT_EQ(run.read.size(), c.reads) << c.name;
    EXPECT_EQ(run.code, 0) << c.name;
  }
}

// The dataset line is printed before the benchmark is tried, so it appears even on failure. After
// the failure the device list must not be asked for, since there is no temperature to report.
TEST(BenchCommand, GpuFailureEndsWithExitCode1AfterTheDatasetLine) {
  const auto run = bench_gpu(4, 600, std::unexpected(mrvd::GpuError{"no OpenCL GPU number 4"}), {}, {});
  EXPECT_EQ(run.out, (std::vector<std::string>{"building KawPow's dataset on GPU 4 (about 1 GB)...\n"}));
  EXPECT_EQ(run.err, (std::vector<std::string>{"GPU 4 can't mine: no OpenCL GPU number 4\n"}));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.listed, 0);
}

}  // namespace
