#pragma once

// Serving one accepted status API connection: one request head read within a
// fixed time and size, exactly one JSON response, then a short bounded drain.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "mrvd/app/api_lanes.hpp"
#include "mrvd/app/api_request.hpp"
#include "mrvd/app/api_response.hpp"
#include "mrvd/app/api_server.hpp"
#include "mrvd/platform/socket.hpp"

namespace mrvd {

inline constexpr std::chrono::seconds api_head_deadline{3};
inline constexpr std::chrono::seconds api_write_timeout{3};
inline constexpr std::size_t api_read_size = 1024;
inline constexpr std::size_t api_head_limit = 8192;
inline constexpr std::chrono::milliseconds api_drain_time{500};
inline constexpr int api_drain_reads = 16;
inline constexpr std::size_t api_drain_read_size = 4096;

// Turns a well-formed request into its response; never fails.
using ApiRouter = std::function<ApiResponse(const ApiRequest&)>;

// Reads until the buffer holds CR LF CR LF, within the head deadline counted
// from `started`. A refusal names the answer: 431 "request too large",
// 408 "request too slow" or 400 "incomplete request".
[[nodiscard]] std::expected<std::string, ApiRefusal> read_api_request_head(
    Socket& connection, std::chrono::steady_clock::time_point started);

// Writes the head and, only when that succeeded, the body; write errors are ignored.
void write_api_response(Socket& connection, const ApiResponse& response);

// Serves the connection from start to end on the calling thread and closes it.
// Every problem becomes a response or is ignored; nothing fails outward.
void serve_api_connection(Socket connection, const ApiRouter& route);

// The same with the API's own router (route_api_request).
void serve_api_connection(Socket connection, const ApiServerState& state, LaneControl& lanes,
                          const ApiInfo& info);

}  // namespace mrvd
