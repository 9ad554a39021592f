// ctest-labels: slow
// Many requests in a row on loopback: every one is answered in full. Slow by
// design: with nothing queued the accept loop sleeps 50 ms between polls.
#include <gtest/gtest.h>

#include "api_test_client.hpp"
#include "api_test_lanes.hpp"

namespace {

TEST(ApiLoad, AnswersTwoThousandRequestsInARow) {
  auto lanes = std::make_shared<mrvd::testing::FakeLanes>(
      std::vector{mrvd::testing::cpu_lane(), mrvd::testing::gpu_lane()});
  mrvd::testing::RunningApi api("127.0.0.1:0", lanes, std::nullopt);
  const std::string request =
      "GET /summary HTTP/1.1\r\nHost: localhost:" + std::to_string(api.local.port()) + "\r\n\r\n";
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto reply = mrvd::testing::send_and_read(api.local, request);
    const auto body_at = reply.find("\r\n\r\n");
    const auto length_at = reply.find("Content-Length: ");
    if (!reply.starts_with("HTTP/1.1 200 OK\r\n") || body_at == std::string::npos ||
        length_at == std::string::npos) {
      ADD_FAILURE() << "request " << i << ": " << reply;
      continue;
    }
    const auto length = std::stoul(reply.substr(length_at + 16));
    if (reply.size() - body_at - 4 == length) ++answered;
  }
  EXPECT_EQ(answered, 2000);
  EXPECT_EQ(lanes->snapshots(), 2000);
}

}  // namespace
