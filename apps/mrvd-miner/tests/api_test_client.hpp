#pragma once

// Clients for the status API tests: raw sockets for framing cases and the
// system's curl for whole requests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "mrvd/app/api_response.hpp"
#include "mrvd/platform/socket.hpp"
#include "mrvd/testing/process.hpp"

namespace mrvd::testing {

inline Socket connect_or_fail(const SocketAddress& address) {
  auto s = connect_tcp(address);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : Socket{};
}

// Everything the server sends until it closes (or `limit` passes).
inline std::string read_until_closed(Socket& s, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || !s.set_read_timeout(left)) break;
    const auto n = s.receive(buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

// Sends `bytes` on a new connection and returns the whole reply.
inline std::string send_and_read(const SocketAddress& address, std::string_view bytes) {
  auto s = connect_or_fail(address);
  if (!s.is_open()) return {};
  EXPECT_TRUE(s.send_all(bytes).has_value());
  return read_until_closed(s);
}

// The exact bytes of a reply with this status and compact JSON body.
inline std::string wire_reply(std::uint16_t status, std::string_view body) {
  return api_response_head(status, body.size()) + std::string(body);
}

inline std::string error_reply(std::uint16_t status, std::string_view message) {
  return wire_reply(status, write_json(api_error(status, message).body));
}

struct CurlReply {
  int exit_code = -1;
  std::string raw;  // status line, head and body as received
};

// curl -s -i with the extra arguments, against http://{address}{path}.
inline CurlReply curl(const SocketAddress& address, std::string_view path,
                      std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-s", "-i", "--noproxy", "*", "--max-time", "20"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("http://" + address.to_string() + std::string(path));
#ifdef MRVD_CURL_PROGRAM
  const auto r = run_process(MRVD_CURL_PROGRAM, args, ProcessOptions{}, std::chrono::seconds(30));
#else
  const auto r = run_process("/usr/bin/curl", args, ProcessOptions{}, std::chrono::seconds(30));
#endif
  return CurlReply{r.exit_code, r.out};
}

}  // namespace mrvd::testing
