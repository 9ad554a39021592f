/*
 * Feeds raw request bytes to parse_api_request and checks either the refusal, as status and JSON
 * body, or the fields kept from an accepted head. The first test runs a table through describe,
 * which flattens both outcomes into one string, so a row needs just its bytes and the expected
 * text. The other two look inside parsed requests: how header values are trimmed, and how an
 * absent header differs from an empty one. No socket is involved.
 */
#include "mrvd/app/api_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using mrvd::parse_api_request;

// Success becomes "parsed" and says nothing about the fields; a refusal becomes its status, a
// space and the JSON body, as in 400 {"error":"bad request"}.
std::string describe(const std::expected<mrvd::ApiRequest, mrvd::ApiRefusal>& r) {
  if (r) return "parsed";
  return std::to_string(r.error().status) + " " + mrvd::write_json(r.error().response().body);
}

// A head that announces a body gets 413 even when its request line or Host headers are also wrong.
// For Content-Length, only the single digit 0 after trimming means no body: 00, +0 and an empty
// value are all 413. It may be repeated, while a second Host or Authorization is 400.
TEST(ApiRequest, RefusesEveryMalformedOrBodyCarryingHead) {
  const std::string bad = "400 {\"error\":\"bad request\"}";
  const std::string body = "413 {\"error\":\"request bodies are not accepted\"}";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // The digit 0 is written \x30 after other escapes because a plain 0 there would be read as one
  // more hex digit of the escape before it.
  const Case cases[] = {
      {"plain", "GET /summary HTTP/1.1\r\nHost: a\r\n\r\n", "parsed"},
      {"no headers", "GET /summary HTTP/1.1\r\n\r\n", "parsed"},
      {"HTTP/1.0", "GET /summary HTTP/1.0\r\n\r\n", "parsed"},
      {"empty method and target", " / HTTP/1.1\r\n\r\n", "parsed"},
      {"two spaces", "GET  /summary HTTP/1.1\r\n\r\n", bad},
      {"trailing space", "GET /summary HTTP/1.1 \r\n\r\n", bad},
      {"two parts", "GET HTTP/1.1\r\n\r\n", bad},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", bad},
      {"lower-case version", "GET / http/1.1\r\n\r\n", bad},
      {"tab instead of space", "GET\t/ HTTP/1.1\r\n\r\n", bad},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", bad},
      {"empty header name ignored", "GET / HTTP/1.1\r\n: value\r\n\r\n", "parsed"},
      {"blank header name ignored", "GET / HTTP/1.1\r\n \t: value\r\n\r\n", "parsed"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", bad},
      {"two Host headers in other case", "GET / HTTP/1.1\r\nhost: a\r\nHOST: b\r\n\r\n", bad},
      {"two Authorization headers", "GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: a\r\n\r\n", bad},
      {"Content-Length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "parsed"},
      {"two Content-Length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\ncontent-length:0\r\n\r\n", "parsed"},
      {"Content-Length 00", "GET / HTTP/1.1\r\nContent-Length: 00\r\n\r\n", body},
      {"Content-Length 5", "POST /pause HTTP/1.1\r\nContent-LENGTH: 5\r\n\r\nhello", body},
      {"empty Content-Length", "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", body},
      {"Transfer-Encoding identity", "GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", body},
      {"body before the bad request line", "GET  / HTTP/9\r\nContent-Length: 5\r\n\r\n", body},
      {"body before the second Host", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: x\r\n\r\n",
       body},
      {"invalid UTF-8 after the blank line", "GET / HTTP/1.1\r\n\r\n\xff", bad},
      {"invalid UTF-8 in a header", "GET / HTTP/1.1\r\nX: \xc0\xaf\r\n\r\n", bad},
      {"surrogate in UTF-8", "GET / HTTP/1.1\r\nX: \xed\xa0\x80\r\n\r\n", bad},
      {"truncated UTF-8", "GET / HTTP/1.1\r\nX: \xe2\x82\r\n\r\n", bad},
      {"valid UTF-8 in a header", "GET / HTTP/1.1\r\nX: \xe2\x82\xac\xf0\x9f\x98\x80\r\n\r\n", "parsed"},
      {"bare LF stays in the line", "GET / HTTP/1.1\nHost: a\r\n\r\n", bad},
      {"Host name padded with Unicode space",
       "GET / HTTP/1.1\r\nHost: a\r\n\xc2\xa0HOST\xe3\x80\x80: b\r\n\r\n", bad},
      {"Content-Length 0 padded with Unicode space",
       "GET / HTTP/1.1\r\nContent-Length:\xe2\x80\x83\x30\xc2\x85\r\n\r\n", "parsed"},
      {"zero-width space is no white space", "GET / HTTP/1.1\r\nContent-Length: \xe2\x80\x8b\x30\r\n\r\n",
       body},
      {"Content-Length 0 with a sign", "GET / HTTP/1.1\r\nContent-Length: +0\r\n\r\n", body},
      {"bytes after the blank line ignored", "GET / HTTP/1.1\r\n\r\nanything: at all\r\n\r\n", "parsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(describe(parse_api_request(c.bytes)), c.want);
  }
}

// Header names match in any letter case, and values lose ASCII and Unicode white space at both
// ends but keep the space inside "Bearer abc". The target keeps its query string.
TEST(ApiRequest, KeepsMethodTargetAndTrimmedHeaderValues) {
  // The literal is split before Bearer because B, e and a are hex digits and would be swallowed by
  // the \x80 escape.
  const std::string bytes =
      "POST /pause?x=1 HTTP/1.1\r\nHOST:  localhost:4068 \t\r\nX-Other: y\r\n"
      "aUtHoRiZaTiOn:\xc2\xa0\xe3\x80\x80"
      "Bearer abc \xe2\x80\xa8\r\n\r\n";
  const auto r = parse_api_request(bytes);
  ASSERT_TRUE(r.has_value()) << describe(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/pause?x=1");
  EXPECT_EQ(r->host, std::optional<std::string_view>("localhost:4068"));
  EXPECT_EQ(r->authorization, std::optional<std::string_view>("Bearer abc"));
}

// Absent and empty must stay distinct: without the header the optional has no value, while three
// spaces after the colon are trimmed to a present, empty string.
TEST(ApiRequest, AbsentHeadersStayAbsentAndEmptyValuesPresent) {
  const auto none = parse_api_request("GET /summary HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->host.has_value());
  EXPECT_FALSE(none->authorization.has_value());

  const auto empty = parse_api_request("GET /summary HTTP/1.1\r\nHost:   \r\n\r\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->host, std::optional<std::string_view>(""));
}

}  // namespace
