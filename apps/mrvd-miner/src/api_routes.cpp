/*
 * Turns a parsed request into a JSON answer. On a loopback listener the Host header is checked
 * first; then path and method choose between three read-only views of the lane statuses and the
 * two controls, which also need the configured token. Statuses are taken once per request, so the
 * parts of a view agree with each other, and a control takes them again after acting.
 */
#include "mrvd/app/api_routes.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "mrvd/common/text.hpp"
#include "mrvd/consensus/header.hpp"

namespace mrvd {
namespace {

// Sent in place of an engine's last_error, whose own words stay out of the answer.
constexpr std::string_view node_trouble = "cannot reach the node or submit work; see the miner's log";

JsonValue algorithm_json(std::uint8_t algorithm) {
  const auto name = pow_algorithm_name(static_cast<PowAlgorithm>(algorithm));
  if (!name) return nullptr;
  return *name;
}

JsonValue pause_json(const std::optional<PauseReason>& reason) {
  if (!reason) return nullptr;
  return pause_reason_text(*reason);
}

JsonValue temperature_json(const std::optional<float>& temperature) {
  // JSON has no NaN or infinity, so such a reading becomes null, like a missing one.
  if (!temperature || !std::isfinite(*temperature)) return nullptr;
  return static_cast<double>(*temperature);
}

bool any_error(const std::vector<EngineStatus>& statuses) {
  for (const auto& s : statuses) {
    if (s.last_error) return true;
  }
  return false;
}

// A browser page elsewhere can make requests to a loopback port; it cannot
// make them carry this computer's own name in Host.
bool host_is_local(const std::optional<std::string_view>& host, const SocketAddress& local) {
  if (!host) return false;
  // The port is part of the loopback names: with port 4000, "localhost:4000" passes and a bare
  // "localhost" does not.
  const std::string port = std::to_string(local.port());
  for (const std::string& form :
       {local.to_string(), "127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port}) {
    if (equals_ignoring_ascii_case(*host, form)) return true;
  }
  return false;
}

std::string_view presented_token(const std::optional<std::string_view>& authorization) {
  constexpr std::string_view scheme = "Bearer ";
  // The scheme is matched with its case. Anything else yields an empty token, which
  // api_token_matches refuses.
  if (!authorization || !authorization->starts_with(scheme)) return {};
  return authorization->substr(scheme.size());
}

JsonValue summary_json(const std::vector<EngineStatus>& statuses, const ApiInfo& info) {
  // Needs at least one status; a LaneSet provides the processor's in any case.
  const EngineStatus& first = statuses.front();
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - info.started);
  JsonValue summary = JsonValue::object();
  // Hash rate, threads, temperature and pause state are those of the first lane alone, while
  // blocks_found and error cover all lanes.
  summary.set("algorithm", algorithm_json(first.algorithm))
      .set("blocks_found", sum_blocks_found(statuses))
      .set("error", any_error(statuses) ? JsonValue(node_trouble) : JsonValue())
      .set("fee_percent", std::uint64_t{0})
      .set("hashes_per_second", first.hashes_per_second)
      .set("lanes", engine_statuses_to_json(statuses))
      .set("network", info.network)
      .set("paused", pause_json(first.pause_reason))
      .set("temperature_c", temperature_json(first.temperature))
      .set("threads", first.threads)
      .set("total_hashes", first.total_hashes)
      .set("uptime_seconds", static_cast<std::uint64_t>(uptime.count() < 0 ? 0 : uptime.count()))
      .set("version", info.version);
  return summary;
}

JsonValue pool_json(const std::vector<EngineStatus>& statuses) {
  const bool trouble = any_error(statuses);
  JsonValue pool = JsonValue::object();
  // Connected means no more than that no lane reports an error at this moment.
  pool.set("connected", !trouble)
      .set("error", trouble ? JsonValue(node_trouble) : JsonValue())
      .set("mode", "solo");
  return pool;
}

ApiResponse control(const ApiRequest& request, const ApiServerState& state, LaneControl& lanes, bool pause) {
  // Without a configured token the controls are off for everyone, hence 403 before the client's
  // token is looked at; 401 is for a token that does not match.
  if (!state.token) {
    return api_error(403, "control is off; start mrvd-miner with --api-token to allow pause and resume");
  }
  if (!api_token_matches(presented_token(request.authorization), *state.token)) {
    return api_error(401, "missing or wrong token");
  }
  lanes.set_paused_by_request(pause);
  // Read again so that the answer shows the lanes after the change, not the statuses the router
  // took before it.
  const auto fresh = lanes.lane_statuses();
  JsonValue body = JsonValue::object();
  body.set("lanes", engine_statuses_to_json(fresh))
      .set("paused", fresh.empty() ? JsonValue() : pause_json(fresh.front().pause_reason));
  return ApiResponse{200, std::move(body)};
}

}  // namespace

bool api_token_matches(std::string_view presented, std::string_view configured) {
  // An empty token on either side never matches. This also keeps the modulo below from dividing by
  // zero.
  if (presented.empty() || configured.empty()) return false;
  unsigned mismatch = presented.size() != configured.size() ? 1U : 0U;
  // Every presented byte is compared even after a difference, so the time taken does not tell how
  // many leading bytes were right. The lengths have to be compared separately: "abcabc" against
  // "abc" wraps round and agrees byte for byte, but 6 != 3 has already set mismatch.
  for (std::size_t i = 0; i < presented.size(); ++i) {
    mismatch |= static_cast<unsigned char>(presented[i]) ^
                static_cast<unsigned char>(configured[i % configured.size()]);
  }
  return mismatch == 0;
}

JsonValue engine_status_to_json(const EngineStatus& status) {
  JsonValue lane = JsonValue::object();
  // A lane with a name is a GPU; the one without is the processor.
  lane.set("algorithm", algorithm_json(status.algorithm))
      .set("blocks_found", status.blocks_found)
      .set("device", status.lane_name ? "gpu" : "cpu")
      .set("hashes_per_second", status.hashes_per_second)
      .set("name", status.lane_name ? JsonValue(*status.lane_name) : JsonValue())
      .set("paused", pause_json(status.pause_reason))
      .set("temperature_c", temperature_json(status.temperature))
      .set("threads", status.threads);
  return lane;
}

JsonValue engine_statuses_to_json(const std::vector<EngineStatus>& statuses) {
  JsonValue lanes = JsonValue::array();
  for (const auto& s : statuses) lanes.push(engine_status_to_json(s));
  return lanes;
}

std::uint64_t sum_blocks_found(const std::vector<EngineStatus>& statuses) {
  std::uint64_t sum = 0;
  // Saturates instead of wrapping: with sum at UINT64_MAX - 1, adding 5 gives UINT64_MAX, since 5
  // exceeds the room of 1.
  for (const auto& s : statuses) sum = s.blocks_found > UINT64_MAX - sum ? UINT64_MAX : sum + s.blocks_found;
  return sum;
}

ApiResponse route_api_request(const ApiRequest& request, const ApiServerState& state, LaneControl& lanes,
                              const ApiInfo& info) {
  if (state.local_address.is_loopback() && !host_is_local(request.host, state.local_address)) {
    return api_error(403, "requests must come from this computer");
  }
  // The query is cut off, so "/summary?x=1" is served as "/summary". Without a question mark find
  // returns npos and the whole target remains.
  const std::string_view path = request.target.substr(0, request.target.find('?'));
  const auto statuses = lanes.lane_statuses();

  struct Route {
    std::string_view path;
    std::string_view method;
  };
  static constexpr Route routes[] = {
      {"/summary", "GET"}, {"/pool", "GET"}, {"/devices", "GET"}, {"/pause", "POST"}, {"/resume", "POST"},
  };
  for (const auto& route : routes) {
    if (path != route.path) continue;
    // The path is matched before the method, so a known path with the wrong method gets 405 and
    // only an unknown path gets 404.
    if (request.method != route.method) return api_error(405, "method not allowed");
    if (path == "/summary") return ApiResponse{200, summary_json(statuses, info)};
    if (path == "/pool") return ApiResponse{200, pool_json(statuses)};
    if (path == "/devices") return ApiResponse{200, engine_statuses_to_json(statuses)};
    // Only "/pause" and "/resume" get this far, so anything but "/pause" means resume.
    return control(request, state, lanes, path == "/pause");
  }
  return api_error(404, "not found");
}

}  // namespace mrvd
