#pragma once

// What each status API path answers, the token check and the JSON bodies.

#include <cstdint>
#include <string_view>
#include <vector>

#include "mrvd/app/api_lanes.hpp"
#include "mrvd/app/api_request.hpp"
#include "mrvd/app/api_response.hpp"
#include "mrvd/app/api_server.hpp"
#include "mrvd/app/json_writer.hpp"
#include "mrvd/miner/engine.hpp"

namespace mrvd {

// Routes one well-formed request: the Host check on a loopback listener, then
// one snapshot of every lane, then GET /summary, /pool, /devices and POST
// /pause, /resume (the latter two only with the configured token). Never fails.
[[nodiscard]] ApiResponse route_api_request(const ApiRequest& request, const ApiServerState& state,
                                            LaneControl& lanes, const ApiInfo& info);

// The presented bearer token against the configured one, compared over the
// presented token's whole length whatever its bytes, so the time taken tells
// nothing about where the first difference lies. Empty on either side never matches.
[[nodiscard]] bool api_token_matches(std::string_view presented, std::string_view configured);

[[nodiscard]] JsonValue engine_status_to_json(const EngineStatus& status);
[[nodiscard]] JsonValue engine_statuses_to_json(const std::vector<EngineStatus>& statuses);
[[nodiscard]] std::uint64_t sum_blocks_found(const std::vector<EngineStatus>& statuses);

}  // namespace mrvd
