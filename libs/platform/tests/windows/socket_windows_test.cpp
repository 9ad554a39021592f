/*
 * Checks the TCP sockets where Windows differs from POSIX systems: who may bind a port in use, and
 * what an accepted socket takes over from its listener. The first test reads back the listener's
 * options and then tries to listen on the same port again. The second leads one connection through
 * an empty accept, a read that times out and a read that succeeds.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string_view>

#include "mrvd/platform/socket.hpp"

namespace {

using mrvd::SocketAddress;

// On Windows SO_REUSEADDR would let another program bind the API's port
// over ours; the listener takes it exclusively instead.
TEST(WindowsListener, HoldsItsPortExclusively) {
  auto first = mrvd::listen_tcp(*SocketAddress::parse("127.0.0.1:0"), 128);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Both variables start at the opposite of the expected value, so a call that wrote nothing would
  // fail the checks.
  int exclusive = 0;
  int reuse = 1;
  int size = sizeof exclusive;
  ASSERT_EQ(
      ::getsockopt(first->fd(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &size),
      0);
  size = sizeof reuse;
  ASSERT_EQ(::getsockopt(first->fd(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &size), 0);
  EXPECT_NE(exclusive, 0);
  EXPECT_EQ(reuse, 0);
  const auto bound = first->local_address();
  ASSERT_TRUE(bound.has_value());
  const auto second = mrvd::listen_tcp(*bound, 128);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Address already in use");
}

TEST(WindowsListener, AcceptedSocketsBlockAndTimeOutAsWouldBlock) {
  auto listener = mrvd::listen_tcp(*SocketAddress::parse("127.0.0.1:0"), 128);
  ASSERT_TRUE(listener.has_value());
  ASSERT_TRUE(listener->set_nonblocking(true).has_value());
  const auto empty = listener->accept();
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().would_block());
  auto client = mrvd::connect_tcp(*listener->local_address());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  std::optional<mrvd::Socket> server;
  // The listener does not block, so the new connection is polled for, up to 200 times with 5 ms
  // between tries, about one second.
  for (int i = 0; i < 200 && !server; ++i) {
    if (auto s = listener->accept())
      server = std::move(*s);
    else
      Sleep(5);
  }
  ASSERT_TRUE(server.has_value());
  // Blocking despite the listener's mode: the read waits for its time-out.
  ASSERT_TRUE(server->set_read_timeout(std::chrono::milliseconds(50)).has_value());
  char buffer[8];
  const auto got = server->receive(buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().would_block()) << got.error().message();
  // A time-out must leave the connection usable: the same socket then receives these bytes.
  ASSERT_TRUE(client->send_all("ping").has_value());
  const auto read = server->receive(buffer);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string_view(buffer, *read), "ping");
}

}  // namespace
