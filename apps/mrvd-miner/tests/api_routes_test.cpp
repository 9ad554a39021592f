// ctest-labels: tsan
#include "mrvd/app/api_routes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api_test_client.hpp"
#include "api_test_lanes.hpp"
#include "mrvd/app/version.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::testing::cpu_lane;
using mrvd::testing::curl;
using mrvd::testing::error_reply;
using mrvd::testing::FakeLanes;
using mrvd::testing::gpu_lane;
using mrvd::testing::RunningApi;
using mrvd::testing::send_and_read;
using mrvd::testing::wire_reply;

// Used both as the token the fixture configures by default and in the Authorization headers the
// tests send.
const std::string token = "0123456789abcdefXYZ";

// Replies are compared byte for byte, so the keys must stay in this alphabetical order. The
// temperature is a float: 65.3 widened to a double prints as 65.30000305175781.
const std::string cpu_json =
    "{\"algorithm\":\"randomx\",\"blocks_found\":2,\"device\":\"cpu\",\"hashes_per_second\":1234,\"name\":"
    "null,"
    "\"paused\":null,\"temperature_c\":65.30000305175781,\"threads\":8}";
const std::string gpu_json =
    "{\"algorithm\":\"kawpow\",\"blocks_found\":3,\"device\":\"gpu\",\"hashes_per_second\":5000000,"
    "\"name\":\"Example GPU\",\"paused\":null,\"temperature_c\":null,\"threads\":1}";

// Gives the JSON expected once lanes are paused. The search restarts from the front after each
// replacement and still ends, because the new text no longer contains "paused":null.
std::string with_pause(std::string json, std::string_view reason) {
  const std::string from = "\"paused\":null";
  for (auto at = json.find(from); at != std::string::npos; at = json.find(from)) {
    json.replace(at, from.size(), "\"paused\":\"" + std::string(reason) + "\"");
  }
  return json;
}

// Holds the fake lanes, which the test and the server share, and a server that exists only once
// start() has run. raw() and post() dereference api_, so start() must come first. Each test gets a
// fresh fixture, so pause calls and snapshot counts do not carry over.
class Routes : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is read back into port_ for the Host headers.
  // Passing nullopt as the token turns control off.
  void start(std::optional<std::string> configured_token = token, std::string address = "127.0.0.1:0") {
    // The start time is set 1000 s back so that the reported uptime is a number the summary test
    // can recognise.
    api_.emplace(address, lanes_, std::move(configured_token), std::chrono::steady_clock::now() - 1000s);
    port_ = std::to_string(api_->local.port());
  }
  // Writes the request by hand, so that odd methods and empty targets reach the server unchanged.
  // Extra headers must each end in CRLF, because the closing blank line is appended straight after
  // them.
  std::string raw(std::string_view method, std::string_view target, std::string_view headers = "") {
    return send_and_read(api_->local, std::string(method) + " " + std::string(target) +
                                          " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n" +
                                          std::string(headers) + "\r\n");
  }
  // nullopt sends no Authorization header at all, while an empty string sends the header with an
  // empty value.
  std::string post(std::string_view path, std::optional<std::string> authorization) {
    return raw("POST", path, authorization ? "Authorization: " + *authorization + "\r\n" : "");
  }

  std::shared_ptr<FakeLanes> lanes_ = std::make_shared<FakeLanes>(std::vector{cpu_lane(), gpu_lane()});
  // Optional because the address and token differ between tests and are needed at construction.
  std::optional<RunningApi> api_;
  std::string port_;
};

// Algorithm, hash rate, threads and temperature come from the CPU lane, which is first; the GPU's
// 5000000 hashes per second are not added. Only the blocks are summed: 2 + 3 = 5. The query string
// does not affect the route.
TEST_F(Routes, SummaryTakesTheFirstLaneButSumsTheBlocks) {
  start();
  const auto reply = curl(api_->local, "/summary?x=1");
  ASSERT_EQ(reply.exit_code, 0);
  // Uptime is the one value not known in advance, so the body is checked in three pieces: the text
  // before it, the number, and the text after it.
  const std::string before_uptime =
      "{\"algorithm\":\"randomx\",\"blocks_found\":5,\"error\":null,\"fee_percent\":0,"
      "\"hashes_per_second\":1234,\"lanes\":[" +
      cpu_json + "," + gpu_json +
      "],\"network\":\"regtest\",\"paused\":null,\"temperature_c\":65.30000305175781,"
      "\"threads\":8,\"total_hashes\":98765,\"uptime_seconds\":";
  const auto body_at = reply.raw.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  const std::string body = reply.raw.substr(body_at + 4);
  ASSERT_TRUE(body.starts_with(before_uptime)) << body;
  const auto uptime_end = body.find(',', before_uptime.size());
  const auto uptime = std::stoull(body.substr(before_uptime.size(), uptime_end - before_uptime.size()));
  // At least the 1000 s given in start(), with 300 s of room for a slow run.
  EXPECT_GE(uptime, 1000u);
  EXPECT_LT(uptime, 1300u);
  EXPECT_EQ(body.substr(uptime_end), ",\"version\":\"" + std::string(mrvd::program_version) + "\"}");
  // Rebuilds the full reply from the body just checked, so the head is compared too.
  EXPECT_EQ(reply.raw, wire_reply(200, body));
}

TEST_F(Routes, DevicesAndPoolDescribeEveryLane) {
  start();
  EXPECT_EQ(curl(api_->local, "/devices").raw, wire_reply(200, "[" + cpu_json + "," + gpu_json + "]"));
  EXPECT_EQ(curl(api_->local, "/pool").raw,
            wire_reply(200, "{\"connected\":true,\"error\":null,\"mode\":\"solo\"}"));

  // One failing lane is enough, and its own text never shows.
  auto failing = gpu_lane();
  failing.last_error = "node said \"no\" at /home/user/secret";
  // The server keeps running; the next request must report the new lane list.
  lanes_->set_statuses({cpu_lane(), failing});
  const std::string trouble = "\"cannot reach the node or submit work; see the miner's log\"";
  EXPECT_EQ(curl(api_->local, "/pool").raw,
            wire_reply(200, "{\"connected\":false,\"error\":" + trouble + ",\"mode\":\"solo\"}"));
  const auto summary = curl(api_->local, "/summary").raw;
  EXPECT_NE(summary.find("\"error\":" + trouble), std::string::npos) << summary;
  EXPECT_EQ(summary.find("secret"), std::string::npos);
}

// Calls the JSON conversion directly, without a server. Algorithm numbers 4 and 255 have no name
// and become null, as do NaN and infinity, which JSON cannot express.
TEST_F(Routes, LaneObjectsWriteNullForUnknownAlgorithmsAndUnreadableTemperatures) {
  auto s = cpu_lane();
  struct Case {
    std::uint8_t algorithm;
    std::optional<float> temperature;
    std::optional<mrvd::PauseReason> paused;
    std::string json;
  };
  // Each row lists the fragments its JSON must contain, separated by bars. The same status object
  // is reused, so a row sets all three fields.
  const Case cases[] = {
      {0, 65.0F, mrvd::PauseReason::OnBattery,
       "\"algorithm\":\"sha256d\"|\"paused\":\"on battery\"|\"temperature_c\":65.0"},
      {1, std::numeric_limits<float>::quiet_NaN(), mrvd::PauseReason::TooHot,
       "\"algorithm\":\"scrypt\"|\"paused\":\"too hot\"|\"temperature_c\":null"},
      {4, std::numeric_limits<float>::infinity(), mrvd::PauseReason::ByRequest,
       "\"algorithm\":null|\"paused\":\"by request\"|\"temperature_c\":null"},
      {255, std::nullopt, std::nullopt, "\"algorithm\":null|\"paused\":null|\"temperature_c\":null"},
  };
  for (const auto& c : cases) {
    s.algorithm = c.algorithm;
    s.temperature = c.temperature;
    s.pause_reason = c.paused;
    const std::string json = mrvd::write_json(mrvd::engine_status_to_json(s));
    std::string_view want = c.json;
    // Takes one fragment per pass. In the last row the first bar is at 16, so 16 characters are
    // checked and 17 removed. For the final fragment find gives npos, substr then takes all that
    // is left, and the loop breaks only after checking it.
    for (auto bar = want.find('|');; bar = want.find('|')) {
      EXPECT_NE(json.find(want.substr(0, bar)), std::string::npos)
          << json << " lacks " << want.substr(0, bar);
      if (bar == std::string_view::npos) break;
      want.remove_prefix(bar + 1);
    }
  }
}

// The path is looked up before the method: an unknown path is 404 even for POST, and a known path
// with the wrong method is 405. Both are case-sensitive, a trailing slash makes another path, and
// the query is cut at the first question mark, as in /pool?a=b?c. HEAD is not treated as GET.
TEST_F(Routes, DispatchesOnExactMethodAndPath) {
  start();
  struct Case {
    const char* method;
    const char* target;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"GET", "/summary", 200},  {"GET", "/pool?a=b?c", 200}, {"GET", "/devices", 200},
      {"GET", "/Summary", 404},  {"GET", "/summary/", 404},   {"GET", "", 404},
      {"HEAD", "/summary", 405}, {"POST", "/summary", 405},   {"get", "/summary", 405},
      {"GET", "/pause", 405},    {"PUT", "/resume", 405},     {"DELETE", "/devices", 405},
      {"POST", "/other", 404},   {"", "/pool", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto reply = raw(c.method, c.target);
    if (c.status == 404) {
      EXPECT_EQ(reply, error_reply(404, "not found"));
    } else if (c.status == 405) {
      EXPECT_EQ(reply, error_reply(405, "method not allowed"));
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    }
  }
  // Wrong methods on /pause and /resume must not reach the lanes.
  EXPECT_TRUE(lanes_->pause_calls().empty());
}

// Counts are relative to the value after start(). An unknown path still costs one snapshot, and an
// accepted pause costs two.
TEST_F(Routes, EveryRoutedRequestTakesOneSnapshotOfTheLanes) {
  start();
  const int before = lanes_->snapshots();
  (void)raw("GET", "/nowhere");
  EXPECT_EQ(lanes_->snapshots(), before + 1);
  (void)post("/pause", "Bearer " + token);
  EXPECT_EQ(lanes_->snapshots(), before + 3);  // before and after the pause
  (void)send_and_read(api_->local, "GET /summary HTTP/1.1\r\nHost: elsewhere\r\n\r\n");
  // A wrong Host is refused before the lanes are read, so the count stays at +3.
  EXPECT_EQ(lanes_->snapshots(), before + 3);
}

TEST_F(Routes, LoopbackListenerAcceptsOnlyThisComputersNames) {
  start();
  const int p = api_->local.port();
  const std::string ps = std::to_string(p);
  struct Case {
    std::string host;  // "-" sends no Host at all
    bool accepted;
  };
  const Case cases[] = {
      {"localhost:" + ps, true},
      {"LOCALHOST:" + ps, true},
      {"127.0.0.1:" + ps, true},
      {"[::1]:" + ps, true},
      {"LocalHost:" + ps, true},
      {"localhost", false},
      {"localhost:" + std::to_string(p + 1), false},
      {"example.com:" + ps, false},
      {"127.0.0.2:" + ps, false},
      {"[::1]", false},
      {"", false},
      {"-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // curl removes a header given as a name and a bare colon, so "Host:" suppresses the one it
    // would otherwise add.
    const std::string header = c.host == "-" ? "Host:" : "Host: " + c.host;
    const auto reply = curl(api_->local, "/pool", {"-H", header});
    ASSERT_EQ(reply.exit_code, 0);
    if (c.accepted) {
      EXPECT_TRUE(reply.raw.starts_with("HTTP/1.1 200 OK\r\n")) << reply.raw;
    } else {
      EXPECT_EQ(reply.raw, error_reply(403, "requests must come from this computer"));
    }
  }
  // The Host check comes before the path and the token.
  EXPECT_EQ(send_and_read(api_->local, "POST /nowhere HTTP/1.1\r\nHost: evil:" + ps + "\r\n\r\n"),
            error_reply(403, "requests must come from this computer"));
}

TEST_F(Routes, AnotherLoopbackAddressAcceptsItsOwnFormAndTheUsualOnes) {
  start(token, "127.0.0.2:0");
  const std::string ps = std::to_string(api_->local.port());
  EXPECT_TRUE(curl(api_->local, "/pool").raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(
      curl(api_->local, "/pool", {"-H", "Host: 127.0.0.1:" + ps}).raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(curl(api_->local, "/pool", {"-H", "Host: 127.0.0.3:" + ps}).raw.starts_with("HTTP/1.1 403 "));
}

TEST_F(Routes, IPv6LoopbackListenerChecksHostToo) {
  start(token, "[::1]:0");
  const std::string ps = std::to_string(api_->local.port());
  EXPECT_TRUE(curl(api_->local, "/pool").raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(
      curl(api_->local, "/pool", {"-H", "Host: localhost:" + ps}).raw.starts_with("HTTP/1.1 200 OK\r\n"));
  // An IPv6 address in Host needs its brackets; without them it is refused even though address and
  // port are right.
  EXPECT_TRUE(curl(api_->local, "/pool", {"-H", "Host: ::1:" + ps}).raw.starts_with("HTTP/1.1 403 "));
}

// Bound to all addresses, the server may be reached under names it cannot know, so any Host
// passes, and so does a request without one.
TEST_F(Routes, ListenerOnAllAddressesHasNoHostCheck) {
  start(token, "0.0.0.0:0");
  // The wildcard address is for binding; the client connects through loopback on the same port.
  const auto loopback = mrvd::SocketAddress::parse("127.0.0.1:" + std::to_string(api_->local.port()));
  EXPECT_TRUE(
      curl(*loopback, "/pool", {"-H", "Host: anything.example"}).raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(curl(*loopback, "/pool", {"-H", "Host:"}).raw.starts_with("HTTP/1.1 200 OK\r\n"));
}

// Each reply shows the lanes after the change, so pause answers "by request" for both lanes and at
// the top level, and resume brings back the original JSON.
TEST_F(Routes, PauseAndResumeReachEveryLaneWithTheRightToken) {
  start();
  EXPECT_EQ(curl(api_->local, "/pause", {"-X", "POST", "-H", "Authorization: Bearer " + token}).raw,
            wire_reply(200, "{\"lanes\":[" + with_pause(cpu_json, "by request") + "," +
                                with_pause(gpu_json, "by request") + "],\"paused\":\"by request\"}"));
  EXPECT_EQ(curl(api_->local, "/resume", {"-X", "POST", "-H", "Authorization: Bearer " + token}).raw,
            wire_reply(200, "{\"lanes\":[" + cpu_json + "," + gpu_json + "],\"paused\":null}"));
  // One call for each request, not one for each lane.
  EXPECT_EQ(lanes_->pause_calls(), (std::vector<bool>{true, false}));
}

// The scheme is case-sensitive, exactly one space follows it, and the token must match in full.
// The rows include a prefix, an extension, a doubled token and one of equal length whose last
// letter differs only in case.
TEST_F(Routes, RefusesEveryOtherAuthorization) {
  start();
  const std::optional<std::string> refused[] = {
      std::nullopt,
      "",
      "bearer " + token,
      "Bearer  " + token,
      "Basic " + token,
      "Bearer",
      "Bearer ",
      token,
      "Bearer " + token + "x",
      "Bearer " + token + token,
      "Bearer " + token.substr(0, token.size() - 1),
      "Bearer " + token.substr(0, token.size() - 1) + "z",
  };
  for (const auto& authorization : refused) {
    SCOPED_TRACE(authorization.value_or("(none)"));
    EXPECT_EQ(post("/pause", authorization), error_reply(401, "missing or wrong token"));
  }
  // A 401 must be decided before anything is paused.
  EXPECT_TRUE(lanes_->pause_calls().empty());
}

// Without a configured token even a well-formed Authorization gets 403, not 401. Path and method
// are still checked first, giving 404 and 405, and reading the summary keeps working.
TEST_F(Routes, ControlIsOffWithoutAConfiguredToken) {
  start(std::nullopt);
  const std::string off = "control is off; start mrvd-miner with --api-token to allow pause and resume";
  EXPECT_EQ(post("/pause", "Bearer " + token), error_reply(403, off));
  EXPECT_EQ(post("/resume", std::nullopt), error_reply(403, off));
  EXPECT_EQ(post("/elsewhere", std::nullopt), error_reply(404, "not found"));
  EXPECT_EQ(raw("GET", "/pause"), error_reply(405, "method not allowed"));
  EXPECT_TRUE(lanes_->pause_calls().empty());
  EXPECT_TRUE(curl(api_->local, "/summary").raw.starts_with("HTTP/1.1 200 OK\r\n"));
}

// An empty configured token matches nothing, not even an empty presented one; otherwise a blank
// setting would open control to everybody. The rows also differ in the first character, the last
// character and the length.
TEST(ApiToken, ComparesWholeTokens) {
  struct Case {
    std::string_view presented;
    std::string_view configured;
    bool match;
  };
  const Case cases[] = {
      {"abcdefgh12345678", "abcdefgh12345678", true},
      {"abcdefgh12345679", "abcdefgh12345678", false},
      {"Xbcdefgh12345678", "abcdefgh12345678", false},
      {"abcdefgh1234567", "abcdefgh12345678", false},
      {"abcdefgh123456789", "abcdefgh12345678", false},
      {"abcdefgh12345678abcdefgh12345678", "abcdefgh12345678", false},
      {"", "abcdefgh12345678", false},
      {"", "", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.presented) + " vs " + std::string(c.configured));
    EXPECT_EQ(mrvd::api_token_matches(c.presented, c.configured), c.match);
  }
}

TEST(ApiSums, BlocksFoundSaturateInsteadOfWrapping) {
  auto a = cpu_lane();
  auto b = gpu_lane();
  // Adding 5 to the maximum minus 1 would wrap to 3; the sum must stop at the maximum instead.
  a.blocks_found = std::numeric_limits<std::uint64_t>::max() - 1;
  b.blocks_found = 5;
  EXPECT_EQ(mrvd::sum_blocks_found({a, b}), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(mrvd::sum_blocks_found({cpu_lane(), gpu_lane()}), 5u);
}

}  // namespace
