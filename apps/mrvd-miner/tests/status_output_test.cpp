#include "mrvd/app/status_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mrvd::EngineStatus;
using mrvd::format_hash_rate;
using mrvd::lane_status_line;
using mrvd::LogFormat;
using mrvd::PauseReason;
using mrvd::RandomxMode;

TEST(FormatHashRate, ThresholdsAndRounding) {
  struct Case {
    std::uint64_t rate;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 H/s"},
      {999, "999 H/s"},
      {1000, "1.00 kH/s"},
      {1234, "1.23 kH/s"},
      {1235, "1.24 kH/s"},  // 1.235 as a double lies just above the tie
      {1125, "1.12 kH/s"},  // an exact tie goes to the even digit
      {999'999, "1000.00 kH/s"},
      {1'000'000, "1.00 MH/s"},
      {1'234'567, "1.23 MH/s"},
      {1'000'000'000, "1.00 GH/s"},
      {999'999'999, "1000.00 MH/s"},
      {2675, "2.67 kH/s"},  // 2.675 as a double lies just below the tie
      {1005, "1.00 kH/s"},
      {12'345'000'000'000, "12345.00 GH/s"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.71 GH/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hash_rate(c.rate), c.text) << c.rate;
}

EngineStatus cpu(std::uint64_t threads) {
  EngineStatus s;
  s.threads = threads;
  return s;
}

TEST(LaneStatus, TextLines) {
  struct Case {
    EngineStatus status;
    const char* line;
  };
  EngineStatus fast = cpu(8);
  fast.hashes_per_second = 1234;
  fast.randomx_mode = RandomxMode::Fast;
  fast.randomx_qualifier = true;
  fast.temperature = 62.0f;
  EngineStatus gpu;
  gpu.lane_name = "Example GPU";
  gpu.threads = 1;
  gpu.preparing = true;
  gpu.algorithm = 3;
  EngineStatus battery = cpu(4);
  battery.blocks_found = 2;
  battery.randomx_mode = RandomxMode::LowMemory;
  battery.pause_reason = PauseReason::OnBattery;
  EngineStatus preparing = cpu(1);
  preparing.preparing = true;
  preparing.randomx_mode = RandomxMode::LowMemory;
  preparing.randomx_qualifier = true;
  preparing.pause_reason = PauseReason::ByRequest;
  preparing.temperature = 64.5f;
  preparing.last_error = "node said \x1b[31mno\x07";
  EngineStatus hot = cpu(2);
  hot.randomx_mode = RandomxMode::Fast;
  hot.pause_reason = PauseReason::TooHot;
  hot.temperature = 65.5f;
  EngineStatus lowq = cpu(3);
  lowq.randomx_mode = RandomxMode::LowMemory;
  lowq.randomx_qualifier = true;
  const Case cases[] = {
      {fast, "CPU | 1.23 kH/s | 8 threads | blocks found: 0 | RandomX fast, large pages | 62 C\n"},
      {gpu, "GPU Example GPU | 0 H/s | blocks found: 0 | building DAG\n"},
      {battery, "CPU | 0 H/s | 4 threads | blocks found: 2 | RandomX low-memory | PAUSED (on battery)\n"},
      {preparing,
       "CPU | 0 H/s | 1 threads | blocks found: 0 | preparing RandomX | PAUSED (by request) | 64 C | "
       "problem: node "
       "said [31mno\n"},
      {hot, "CPU | 0 H/s | 2 threads | blocks found: 0 | RandomX fast | PAUSED (too hot) | 66 C\n"},
      {lowq, "CPU | 0 H/s | 3 threads | blocks found: 0 | RandomX low-memory (not 2.3 GB free)\n"},
      {cpu(5), "CPU | 0 H/s | 5 threads | blocks found: 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lane_status_line(c.status, LogFormat::Text), c.line);
}

TEST(LaneStatus, JsonEvents) {
  struct Case {
    EngineStatus status;
    const char* line;
  };
  EngineStatus full = cpu(8);
  full.hashes_per_second = 1234;
  full.total_hashes = 99;
  full.blocks_found = 1;
  full.randomx_mode = RandomxMode::Fast;
  full.randomx_qualifier = true;
  full.preparing = true;
  full.temperature = 65.3f;
  full.pause_reason = PauseReason::TooHot;
  full.last_error = "bad \"quote\"\n";
  EngineStatus gpu;
  gpu.lane_name = "GPU \"0\"";
  gpu.threads = 1;
  gpu.algorithm = 3;
  gpu.temperature = std::numeric_limits<float>::infinity();
  EngineStatus unknown = cpu(2);
  unknown.algorithm = 4;
  unknown.temperature = std::nanf("");
  const Case cases[] = {
      {full,
       "{\"algorithm\":\"randomx\",\"blocks_found\":1,\"device\":null,\"error\":\"bad "
       "\\\"quote\\\"\",\"event\":"
       "\"status\",\"hashes_per_second\":1234,\"paused\":\"too "
       "hot\",\"preparing\":true,\"randomx_mode\":\"fast, "
       "large pages\",\"temperature_c\":65.30000305175781,\"threads\":8}\n"},
      {gpu,
       "{\"algorithm\":\"kawpow\",\"blocks_found\":0,\"device\":\"GPU \\\"0\\\"\",\"error\":null,\"event\":"
       "\"status\",\"hashes_per_second\":0,\"paused\":null,\"preparing\":false,\"randomx_mode\":null,"
       "\"temperature_c\":null,\"threads\":1}\n"},
      {unknown,
       "{\"algorithm\":null,\"blocks_found\":0,\"device\":null,\"error\":null,\"event\":\"status\","
       "\"hashes_per_second\":0,\"paused\":null,\"preparing\":false,\"randomx_mode\":null,\"temperature_c\":"
       "null,"
       "\"threads\":2}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lane_status_line(c.status, LogFormat::Json), c.line);
}

TEST(LaneStatus, LongErrorsAreCutTo200CharactersInBothForms) {
  EngineStatus s = cpu(1);
  s.last_error = std::string(250, 'x');
  const std::string cut = std::string(200, 'x') + "\xe2\x80\xa6";
  EXPECT_EQ(lane_status_line(s, LogFormat::Text),
            "CPU | 0 H/s | 1 threads | blocks found: 0 | problem: " + cut + "\n");
  EXPECT_NE(lane_status_line(s, LogFormat::Json).find("\"error\":\"" + cut + "\""), std::string::npos);
}

TEST(StoppedSummary, TextAndJson) {
  EngineStatus s = cpu(4);
  s.blocks_found = 3;
  s.total_hashes = 123456;
  EXPECT_EQ(mrvd::stopped_summary_line(s, 42, LogFormat::Text),
            "stopped after 42 s | blocks found: 3 | 123456 tries in total\n");
  EXPECT_EQ(mrvd::stopped_summary_line(s, 42, LogFormat::Json),
            "{\"blocks_found\":3,\"event\":\"stopped\",\"seconds\":42,\"total_hashes\":123456}\n");
}

}  // namespace
