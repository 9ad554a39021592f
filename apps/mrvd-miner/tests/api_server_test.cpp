// ctest-labels: tsan posix
#include "mrvd/app/api_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "api_test_client.hpp"
#include "api_test_lanes.hpp"
#include "mrvd/app/version.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::SocketAddress;
using mrvd::testing::cpu_lane;
using mrvd::testing::FakeLanes;
using mrvd::testing::RunningApi;

// Port 0 is a request, not a result: the listener must report the port the system chose, and its
// stored address must agree with the socket's own.
TEST(ApiBind, PortZeroBindsAFreePortReadBack) {
  auto listener = mrvd::bind_status_api(*SocketAddress::parse("127.0.0.1:0"));
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  EXPECT_NE(listener->local_address.port(), 0);
  EXPECT_EQ(listener->local_address, *listener->socket.local_address());
}

// first has to stay alive during the second bind, since it is what holds the port.
TEST(ApiBind, APortInUseIsRefusedWithTheConfiguredAddressAndTheSystemText) {
  auto first = mrvd::bind_status_api(*SocketAddress::parse("127.0.0.1:0"));
  ASSERT_TRUE(first.has_value());
  const auto taken = first->local_address;
  const auto second = mrvd::bind_status_api(taken);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "cannot open the status API on " + taken.to_string() + ": Address already in use");
}

// Builds the errors directly from errno values, so no real failure is needed. Of the three steps,
// only Open names the configured address.
TEST(ApiBind, RendersEachFailureStep) {
  const auto configured = *SocketAddress::parse("[::1]:4068");
  using Step = mrvd::ApiBindError::Step;
  EXPECT_EQ((mrvd::ApiBindError{Step::Open, configured, {EACCES}}).message(),
            "cannot open the status API on [::1]:4068: Permission denied");
  EXPECT_EQ((mrvd::ApiBindError{Step::Address, configured, {ENOBUFS}}).message(),
            "the status API has no address: No buffer space available");
  EXPECT_EQ((mrvd::ApiBindError{Step::NonBlocking, configured, {EBADF}}).message(),
            "cannot set up the status API: Bad file descriptor");
}

TEST(ApiBind, QueuesAsManyConnectionsAsTheBacklogAllows) {
  int system_cap = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> system_cap;
  // Linux cuts the backlog down to somaxconn, so a low setting would measure the system's limit
  // instead of ours. If the file cannot be read, system_cap stays 0 and the test is skipped too.
  if (system_cap <= mrvd::api_listen_backlog) GTEST_SKIP() << "net.core.somaxconn is " << system_cap;
  auto listener = mrvd::bind_status_api(*SocketAddress::parse("127.0.0.1:0"));
  ASSERT_TRUE(listener.has_value());
  // Nothing accepts: each connection completes until the queue is full, and
  // Linux queues one more than the backlog. Then the SYN goes unanswered.
  std::vector<mrvd::Socket> queued;
  // Twice the backlog bounds the loop: should the queue never fill, the loop still ends and the
  // size check below fails.
  for (int i = 0; i < 2 * mrvd::api_listen_backlog; ++i) {
    // Non-blocking, so that connect returns EINPROGRESS instead of hanging once the queue is full.
    mrvd::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(s.is_open());
    const auto& to = listener->local_address;
    if (::connect(s.fd(), to.native(), to.native_size()) != 0) {
      ASSERT_EQ(errno, EINPROGRESS);
    }
    // A socket becomes writable when its connection completes. No event within 1000 ms is taken as
    // the full queue, and that socket is not counted.
    pollfd pfd{s.fd(), POLLOUT, 0};
    if (::poll(&pfd, 1, 1000) != 1) break;
    queued.push_back(std::move(s));
  }
  EXPECT_EQ(queued.size(), static_cast<std::size_t>(mrvd::api_listen_backlog + 1));
}

// new_api_server takes ownership of the listener and gives a server only when settings come with
// it. Settings without a token are still enough for a server.
TEST(ApiBind, ServerNeedsBothListenerAndSettings) {
  const auto configured = *SocketAddress::parse("127.0.0.1:0");
  auto listener = mrvd::bind_status_api(configured);
  ASSERT_TRUE(listener.has_value());
  const auto local = listener->local_address;
  EXPECT_FALSE(mrvd::new_api_server(std::move(*listener), std::nullopt).has_value());
  // The listener given alone was closed, so its port is free again.
  EXPECT_TRUE(mrvd::bind_status_api(local).has_value());

  EXPECT_FALSE(
      mrvd::new_api_server(std::nullopt, mrvd::ApiSettings{"0123456789abcdef", configured}).has_value());

  auto again = mrvd::bind_status_api(configured);
  ASSERT_TRUE(again.has_value());
  const auto server = mrvd::new_api_server(std::move(*again), mrvd::ApiSettings{std::nullopt, configured});
  ASSERT_TRUE(server.has_value());
  EXPECT_FALSE(server->settings.token.has_value());
}

// The use count shows whether the server still holds the lanes: above 1 while it runs, and exactly
// 1 once stop_status_api has returned.
TEST(ApiThread, StopsWithinAPollAndReleasesTheLanes) {
  auto lanes = std::make_shared<FakeLanes>(std::vector{cpu_lane()});
  RunningApi api("127.0.0.1:0", lanes, std::nullopt);
  EXPECT_GT(lanes.use_count(), 1);
  std::this_thread::sleep_for(120ms);  // let the loop settle into its idle polls
  const auto started = std::chrono::steady_clock::now();
  mrvd::stop_status_api(std::move(*api.handle));
  const auto took = std::chrono::steady_clock::now() - started;
  // Far longer than one idle poll, so a busy machine does not fail the test, yet short enough to
  // catch a stop that hangs.
  EXPECT_LT(took, 1s);
  EXPECT_EQ(lanes.use_count(), 1);
  // The listening socket is closed: connecting is refused.
  EXPECT_FALSE(mrvd::connect_tcp(api.local).has_value());
}

TEST(ApiThread, ServesClientsThatConnectTogetherOneAfterTheOther) {
  auto lanes = std::make_shared<FakeLanes>(std::vector{cpu_lane()});
  // Holding each snapshot for 30 ms makes the clients overlap; if two requests were served at
  // once, max_active would reach 2.
  lanes->hold_each_snapshot(30ms);
  RunningApi api("127.0.0.1:0", lanes, std::nullopt);
  const std::string request =
      "GET /devices HTTP/1.1\r\nHost: localhost:" + std::to_string(api.local.port()) + "\r\n\r\n";
  std::vector<std::thread> clients;
  // Atomic because eight client threads may add to it.
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      if (mrvd::testing::send_and_read(api.local, request).starts_with("HTTP/1.1 200 OK\r\n")) ++answered;
    });
  }
  // The threads use locals by reference, so all must finish before the result is read or the test
  // returns.
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_EQ(lanes->max_active(), 1);
}

// Runs the accept loop directly on a hand-built state, since bind_status_api would give a working
// listener.
TEST(ApiThread, AcceptErrorsCostALineAndAPauseButNeverEndTheLoop) {
  // A socket that was never set listening makes every accept fail with EINVAL.
  mrvd::Socket not_listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(not_listening.is_open());
  ASSERT_TRUE(not_listening.set_nonblocking(true).has_value());
  // The test keeps its own pointer to the flag, because the state that also holds it is moved into
  // the thread.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto lanes = std::make_shared<FakeLanes>(std::vector{cpu_lane()});
  mrvd::ApiServerState state{
      std::nullopt,
      *SocketAddress::parse("127.0.0.1:1"),
      mrvd::ApiInfo{std::string(mrvd::program_version), "regtest", std::chrono::steady_clock::now()},
      stop,
      std::move(not_listening),
      lanes};
  ::testing::internal::CaptureStderr();
  // The lambda must be mutable: a captured state would otherwise be const and could not be moved
  // on into the loop.
  std::thread loop([state = std::move(state)]() mutable { mrvd::status_api_accept_loop(std::move(state)); });
  std::this_thread::sleep_for(1200ms);
  stop->store(true);
  // Joined before the captured text is read, so that no line is still being written.
  loop.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One line per failed accept, 500 ms apart: at most three in 1.2 s (a
  // loop without the pause would write thousands).
  const std::string line = "status API: Invalid argument\n";
  ASSERT_FALSE(err.empty());
  // The total must be a whole number of identical lines, which rules out partial or different
  // messages; the loop then compares each one.
  ASSERT_EQ(err.size() % line.size(), 0u) << err;
  for (std::size_t at = 0; at < err.size(); at += line.size()) EXPECT_EQ(err.substr(at, line.size()), line);
  EXPECT_LE(err.size() / line.size(), 3u) << err;
  EXPECT_EQ(lanes.use_count(), 1);
}

// Leaving the inner scope without an explicit stop must still end the thread and give up its share
// of the lanes.
TEST(ApiThread, DroppingARunningHandleStopsTheThread) {
  auto lanes = std::make_shared<FakeLanes>(std::vector{cpu_lane()});
  { RunningApi api("127.0.0.1:0", lanes, std::nullopt); }
  EXPECT_EQ(lanes.use_count(), 1);
}

}  // namespace
