/*
 * Serves one status API connection from first byte to close: the request head is read under a
 * single deadline, parsed and handed to a router, whose answer is written before the socket is
 * drained and closed. A refusal while reading or parsing becomes the answer itself, so the router
 * sees only requests that parsed.
 */
#include "mrvd/app/api_connection.hpp"

#include <array>
#include <utility>

#include "mrvd/app/api_routes.hpp"

namespace mrvd {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr ApiRefusal too_slow{408, "request too slow"};

// Lets a client that is still sending see our answer rather than a reset:
// closing with unread bytes queued makes the kernel send RST.
void drain(Socket& connection) {
  // One deadline covers the whole drain and the number of reads is capped too, so a client that
  // keeps sending cannot hold the thread here.
  const auto deadline = SteadyClock::now() + api_drain_time;
  std::array<char, api_drain_read_size> scratch;
  for (int i = 0; i < api_drain_reads; ++i) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return;
    if (!connection.set_read_timeout(left)) return;
    const auto n = connection.receive(scratch);
    if (!n || *n == 0) return;
  }
}

}  // namespace

std::expected<std::string, ApiRefusal> read_api_request_head(Socket& connection,
                                                             SteadyClock::time_point started) {
  // Counted from the start of the connection, not from the last read, so sending one byte at a
  // time gains no extra time.
  const auto deadline = started + api_head_deadline;
  std::string buffer;
  buffer.reserve(api_read_size);
  std::array<char, api_read_size> chunk;
  for (;;) {
    // The terminator is looked for before the limit applies, so a blank line
    // that arrives in the read crossing the limit still counts.
    if (buffer.size() >= 4) {
      if (find_api_head_end(buffer)) return buffer;
      // Reached only without a terminator. The buffer can pass the limit by less than one read.
      if (buffer.size() >= api_head_limit) return std::unexpected(ApiRefusal{431, "request too large"});
    }
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return std::unexpected(too_slow);
    if (!connection.set_read_timeout(left)) return std::unexpected(too_slow);
    const auto n = connection.receive(chunk);
    if (!n) return std::unexpected(too_slow);
    // Zero bytes mean the client closed its side before the blank line.
    if (*n == 0) return std::unexpected(ApiRefusal{400, "incomplete request"});
    buffer.append(chunk.data(), *n);
  }
}

void write_api_response(Socket& connection, const ApiResponse& response) {
  const std::string body = write_json(response.body);
  if (!connection.send_all(api_response_head(response.status, body.size()))) return;
  (void)connection.send_all(body);
}

void serve_api_connection(Socket connection, const ApiRouter& route) {
  const auto started = SteadyClock::now();
  (void)connection.set_write_timeout(api_write_timeout);
  const auto response = [&]() -> ApiResponse {
    const auto head = read_api_request_head(connection, started);
    if (!head) return head.error().response();
    const auto request = parse_api_request(*head);
    if (!request) return request.error().response();
    return route(*request);
  }();
  write_api_response(connection, response);
  (void)connection.shutdown_write();
  // The write side is shut first, so the client sees the end of the answer while its leftover
  // bytes are read.
  drain(connection);
  connection.close();
}

void serve_api_connection(Socket connection, const ApiServerState& state, LaneControl& lanes,
                          const ApiInfo& info) {
  serve_api_connection(std::move(connection), [&](const ApiRequest& request) {
    return route_api_request(request, state, lanes, info);
  });
}

}  // namespace mrvd
