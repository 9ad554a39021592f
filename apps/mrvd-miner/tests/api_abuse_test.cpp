// ctest-labels: slow posix
// Clients that hold the API without finishing a request: each is cut off at
// the head deadline, the good requests behind them are served, and the
// server's memory does not grow.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "api_test_client.hpp"
#include "api_test_lanes.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::testing::error_reply;

std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

class Abuse : public ::testing::Test {
 protected:
  std::shared_ptr<mrvd::testing::FakeLanes> lanes_ =
      std::make_shared<mrvd::testing::FakeLanes>(std::vector{mrvd::testing::cpu_lane()});
  mrvd::testing::RunningApi api_{"127.0.0.1:0", lanes_, std::nullopt};
  std::string good_ =
      "GET /pool HTTP/1.1\r\nHost: localhost:" + std::to_string(api_.local.port()) + "\r\n\r\n";
};

TEST_F(Abuse, ASilentClientGetsRequestTooSlowAfterThreeSeconds) {
  auto s = mrvd::testing::connect_or_fail(api_.local);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mrvd::testing::read_until_closed(s), error_reply(408, "request too slow"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(Abuse, ATricklingClientIsCutOffAtTheSameOverallDeadline) {
  auto s = mrvd::testing::connect_or_fail(api_.local);
  const auto started = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    const std::string head = "GET /pool HTTP/1.1\r\nX-Long: aaaaaaaaaaaaaaaaaaaaaa";
    for (const char c : head) {
      if (!s.send_all(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(200ms);
      if (std::chrono::steady_clock::now() - started > 5s) return;
    }
  });
  std::string reply;
  {
    // Read on a duplicate so the trickling thread keeps its own descriptor.
    mrvd::Socket reader(::dup(s.fd()));
    reply = mrvd::testing::read_until_closed(reader);
  }
  trickle.join();
  EXPECT_EQ(reply, error_reply(408, "request too slow"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

TEST_F(Abuse, FiftySilentClientsTimeOutWhileGoodRequestsAreServed) {
  // Warm up, so that one-time allocations are not counted as growth.
  for (int i = 0; i < 20; ++i) (void)mrvd::testing::send_and_read(api_.local, good_);
  const auto before = resident_kib();

  constexpr int clients = 50;
  std::vector<std::string> silent_replies(clients);
  std::vector<std::string> good_replies(clients);
  std::vector<std::thread> readers;
  std::vector<mrvd::Socket> silent(clients);
  std::vector<mrvd::Socket> good(clients);
  // Each good request queues right behind one silent client, so it is served
  // as soon as that one times out.
  for (int i = 0; i < clients; ++i) {
    silent[i] = mrvd::testing::connect_or_fail(api_.local);
    good[i] = mrvd::testing::connect_or_fail(api_.local);
    ASSERT_TRUE(good[i].send_all(good_).has_value());
  }
  for (int i = 0; i < clients; ++i) {
    readers.emplace_back([&, i] {
      silent_replies[i] = mrvd::testing::read_until_closed(silent[i], 400s);
      silent[i].close();
    });
    readers.emplace_back([&, i] {
      good_replies[i] = mrvd::testing::read_until_closed(good[i], 400s);
      good[i].close();
    });
  }
  for (auto& r : readers) r.join();

  const std::string good_reply =
      mrvd::testing::wire_reply(200, "{\"connected\":true,\"error\":null,\"mode\":\"solo\"}");
  for (int i = 0; i < clients; ++i) {
    EXPECT_EQ(silent_replies[i], error_reply(408, "request too slow")) << "silent client " << i;
    EXPECT_EQ(good_replies[i], good_reply) << "good client " << i;
  }
  silent.clear();
  good.clear();
  readers.clear();
  const auto after = resident_kib();
  EXPECT_LT(after, before + 4096) << "resident memory grew from " << before << " KiB to " << after << " KiB";
  EXPECT_EQ(mrvd::testing::send_and_read(api_.local, good_), good_reply);
}

}  // namespace
