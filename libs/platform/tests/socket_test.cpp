// ctest-labels: posix
#include "mrvd/platform/socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

using mrvd::SocketAddress;
using namespace std::string_view_literals;

TEST(SocketAddress, ParsesAndWritesBothFamilies) {
  struct Case {
    // A string_view keeps the length, so the rows with an embedded NUL reach the parser whole; a
    // const char* would end at the NUL.
    std::string_view text;
    const char* written;  // nullptr: refused
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:4068", "127.0.0.1:4068", true},
      {"127.0.0.2:0", "127.0.0.2:0", true},
      {"0.0.0.0:65535", "0.0.0.0:65535", false},
      {"10.1.2.3:80", "10.1.2.3:80", false},
      {"[::1]:4068", "[::1]:4068", true},
      {"[::]:4068", "[::]:4068", false},
      {"[0:0:0:0:0:0:0:1]:1", "[::1]:1", true},
      {"[::ffff:127.0.0.1]:4068", "[::ffff:127.0.0.1]:4068", false},
      {"127.0.0.1", nullptr, false},
      {"127.0.0.1:", nullptr, false},
      {"127.0.0.1:65536", nullptr, false},
      {"127.0.0.1:+1", nullptr, false},
      {"127.0.0.1:4068 ", nullptr, false},
      {"localhost:4068", nullptr, false},
      {"::1:4068", nullptr, false},
      {"[::1]", nullptr, false},
      {"[::1]4068", nullptr, false},
      {"[127.0.0.1]:4068", nullptr, false},
      // The system's parser would stop at a NUL and judge only the text before it.
      {"127.0.0.1\0 is not an address:4068"sv, nullptr, false},
      {"127.0.0.1\0:4068"sv, nullptr, false},
      {"[::1\0junk]:4068"sv, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = SocketAddress::parse(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(a.has_value());
      continue;
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->to_string(), c.written);
    EXPECT_EQ(a->is_loopback(), c.loopback);
  }
}

TEST(Socket, BindToAPortInUseReportsTheSystemText) {
  auto first = mrvd::listen_tcp(*SocketAddress::parse("127.0.0.1:0"), 128);
  ASSERT_TRUE(first.has_value());
  // Port 0 lets the system pick a free port, so the real one is read back before the second bind.
  // The first listener has to stay open until then, or the port would be free again.
  const auto bound = first->local_address();
  ASSERT_TRUE(bound.has_value());
  EXPECT_NE(bound->port(), 0);
  const auto second = mrvd::listen_tcp(*bound, 128);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Address already in use");
}

// SO_REUSEADDR allows a restart while old connections linger in TIME_WAIT. SO_REUSEPORT would let
// a second listener take part of the incoming connections, so it must stay off.
TEST(Socket, ListenerReusesTheAddressButNeverSharesThePort) {
  auto listener = mrvd::listen_tcp(*SocketAddress::parse("127.0.0.1:0"), 128);
  ASSERT_TRUE(listener.has_value());
  int reuse_address = 0;
  int reuse_port = 0;
  socklen_t size = sizeof(int);
  ASSERT_EQ(::getsockopt(listener->fd(), SOL_SOCKET, SO_REUSEADDR, &reuse_address, &size), 0);
  // getsockopt overwrites size with the length it wrote, so it is set again before each call.
  size = sizeof(int);
  ASSERT_EQ(::getsockopt(listener->fd(), SOL_SOCKET, SO_REUSEPORT, &reuse_port, &size), 0);
  EXPECT_NE(reuse_address, 0);
  EXPECT_EQ(reuse_port, 0);
}

struct Pair {
  mrvd::Socket listener;
  mrvd::Socket client;
  mrvd::Socket server;
};

// One thread can do these steps in turn because the kernel completes the handshake for a listening
// socket: connect returns before accept is called.
Pair connected_pair() {
  Pair p;
  p.listener = std::move(*mrvd::listen_tcp(*SocketAddress::parse("127.0.0.1:0"), 128));
  p.client = std::move(*mrvd::connect_tcp(*p.listener.local_address()));
  p.server = std::move(*p.listener.accept());
  return p;
}

// For the system a receive time-out of zero means no time-out. The client sends nothing, so if
// zero were passed on as it is, receive would never return.
TEST(Socket, ZeroReadTimeoutStillTimesOutInsteadOfWaitingForever) {
  auto p = connected_pair();
  ASSERT_TRUE(p.server.set_read_timeout(std::chrono::nanoseconds(0)).has_value());
  char buffer[16];
  const auto r = p.server.receive(buffer);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().would_block());
}

// The socket option counts in microseconds, so 1 ns or 999 ns cut down would become 0 and wait
// forever. A negative time-out must also end as a time-out, not as an error from the setter.
TEST(Socket, TinyReadTimeoutsAreRoundedUpNotDownToForever) {
  auto p = connected_pair();
  for (const auto timeout : {std::chrono::nanoseconds(1), std::chrono::nanoseconds(999),
                             std::chrono::nanoseconds(1001), std::chrono::nanoseconds(-5)}) {
    SCOPED_TRACE(timeout.count());
    ASSERT_TRUE(p.server.set_read_timeout(timeout).has_value());
    char buffer[16];
    const auto r = p.server.receive(buffer);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().would_block());
  }
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and SIG_IGN would
// not interrupt the blocked call.
void ignore_signal(int) {}

TEST(Socket, ReceiveGoesOnWaitingWhenASignalInterruptsIt) {
  // Without SA_RESTART a blocked receive returns EINTR at each signal.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  auto p = connected_pair();
  // The limit is far above the roughly 200 ms of signalling below (20 times 10 ms), yet it still
  // ends the test if the bytes never arrive.
  ASSERT_TRUE(p.server.set_read_timeout(std::chrono::seconds(20)).has_value());
  // Also guards got, which is not atomic: the main thread reads it only after seeing done set or
  // after the join.
  std::atomic<bool> done{false};
  std::expected<std::size_t, mrvd::SocketError> got;
  char buffer[16];
  std::thread reader([&] {
    got = p.server.receive(buffer);
    done.store(true);
  });
  for (int i = 0; i < 20 && !done.load(); ++i) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(done.load()) << (got ? "read early" : got.error().message());
  ASSERT_TRUE(p.client.send_all("hi").has_value());
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(std::string(buffer, *got), "hi");
}

// SIGPIPE would by default end the whole test program, so merely reaching the checks shows that
// the send did not raise it.
TEST(Socket, SendToAClosedPeerFailsWithoutSigpipe) {
  auto p = connected_pair();
  p.client.close();
  // The first send may still be accepted locally; the peer's reset makes a later one fail.
  std::expected<void, mrvd::SocketError> r;
  for (int i = 0; i < 100 && r.has_value(); ++i) r = p.server.send_all(std::string(4096, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().code == EPIPE || r.error().code == ECONNRESET);
}

// An empty queue gives the same would_block answer as a read time-out, so callers can treat both
// as "try again later".
TEST(Socket, NonBlockingAcceptWithNothingQueuedWouldBlock) {
  auto listener = std::move(*mrvd::listen_tcp(*SocketAddress::parse("[::1]:0"), 128));
  ASSERT_TRUE(listener.set_nonblocking(true).has_value());
  const auto r = listener.accept();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().would_block());
}

TEST(Socket, ReceiveSeesTheBytesAndThenTheHalfClose) {
  auto p = connected_pair();
  ASSERT_TRUE(p.client.send_all("hello").has_value());
  ASSERT_TRUE(p.client.shutdown_write().has_value());
  std::string got;
  // Smaller than the message on purpose: "hello" needs at least three reads (2, 2 and 1 bytes), so
  // the loop has to join the pieces.
  char buffer[2];
  for (;;) {
    const auto r = p.server.receive(buffer);
    ASSERT_TRUE(r.has_value());
    // Zero bytes is the end of the stream, reported as a success and not as an error. It comes
    // only after the bytes sent before the shutdown.
    if (*r == 0) break;
    got.append(buffer, *r);
  }
  EXPECT_EQ(got, "hello");
}

}  // namespace
