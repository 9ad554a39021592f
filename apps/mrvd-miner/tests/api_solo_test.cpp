// ctest-labels: functional slow
// mrvd-miner solo with the status API against the test node: read the
// summary, pause with the token and see the status line say so and the
// hashing stop, resume and see it mine again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "api_test_client.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using namespace std::chrono_literals;

const std::string token = "0123456789abcdefXYZ";
const std::string regtest_address = "rmrvd1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7jxjvwa";

// Reads the counter from the live summary. On an unexpected reply it records a failure and returns
// 0, so the waiting loops below keep polling until their deadline.
std::uint64_t total_hashes(const mrvd::SocketAddress& api) {
  // Kept in a named string because the match results point into it.
  const auto reply = mrvd::testing::curl(api, "/summary").raw;
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex("\"total_hashes\":([0-9]+)"))) {
    ADD_FAILURE() << reply;
    return 0;
  }
  return std::stoull(m[1]);
}

// Each step relies on the one before: hashes must be flowing before the pause can be seen to stop
// them, and the count taken during the pause is the baseline for the resume.
TEST(SoloApi, PauseAndResumeOverTheApiReachTheRunningMiner) {
  mrvd::testing::TestNode node;
  node.set_bits(0x1d00ffff);  // the miner hashes without finding blocks

  const mrvd::testing::TempFolder folder;
  mrvd::testing::ProcessOptions options;
  options.cwd = folder.path();
  mrvd::testing::Process miner(
      mrvd::testing::miner_binary(),
      {"solo", "--network", "regtest", "--address", regtest_address, "--rpc-url", node.url(), "--rpc-token",
       "node-token", "--threads", "1", "--api", "127.0.0.1:0", "--api-token", token},
      options);

  // The miner is told to use port 0, so its real address is known only from this line.
  const auto banner = miner.wait_for_line("status API on http://", 30s);
  ASSERT_TRUE(banner.has_value()) << miner.out() << miner.err();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(*banner, m, std::regex("status API on http://(127\\.0\\.0\\.1:[0-9]+)/summary")))
      << *banner;
  const auto api = *mrvd::SocketAddress::parse(m[1].str());
  EXPECT_NE(api.port(), 0);

  const auto summary = mrvd::testing::curl(api, "/summary").raw;
  EXPECT_TRUE(summary.starts_with("HTTP/1.1 200 OK\r\n")) << summary;
  EXPECT_NE(summary.find("\"network\":\"regtest\""), std::string::npos) << summary;

  // Wait for RandomX to be ready and the hashes to flow.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (total_hashes(api) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  // The loop above also ends at its deadline, so the count is checked again here.
  ASSERT_GT(total_hashes(api), 0u);

  // Sent before the real pause: a wrong token must get 401 from the running miner as well.
  const auto wrong =
      mrvd::testing::curl(api, "/pause", {"-X", "POST", "-H", "Authorization: Bearer nope"}).raw;
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << wrong;

  const auto paused =
      mrvd::testing::curl(api, "/pause", {"-X", "POST", "-H", "Authorization: Bearer " + token}).raw;
  // "paused" is the last key of the reply, so the end of the text shows the overall state, not
  // that of one lane.
  EXPECT_TRUE(paused.ends_with(",\"paused\":\"by request\"}")) << paused;
  const auto line = miner.wait_for_line("PAUSED (by request)", 25s);
  ASSERT_TRUE(line.has_value()) << miner.out();
  EXPECT_TRUE(line->starts_with("CPU | ")) << *line;
  // Taken only after the status line says PAUSED, so hashes finished while the engine was stopping
  // are already counted. Two equal readings 1.5 s apart then show that it is idle.
  const auto a = total_hashes(api);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(total_hashes(api), a) << "the engine kept hashing while paused";

  const auto resumed =
      mrvd::testing::curl(api, "/resume", {"-X", "POST", "-H", "Authorization: Bearer " + token}).raw;
  EXPECT_TRUE(resumed.ends_with(",\"paused\":null}")) << resumed;
  const auto resume_deadline = std::chrono::steady_clock::now() + 30s;
  // Compares with the paused count rather than 0, because the total carries on across a pause.
  while (total_hashes(api) == a && std::chrono::steady_clock::now() < resume_deadline) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GT(total_hashes(api), a);

  // SIGINT must lead to an orderly end: exit code 0 and a closing "stopped after" line within 30
  // s.
  miner.signal(SIGINT);
  const auto result = miner.wait(30s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("stopped after "), std::string::npos) << result.out;
  // The API is gone with the run.
  EXPECT_FALSE(mrvd::connect_tcp(api).has_value());
}

}  // namespace
