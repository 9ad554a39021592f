/*
 * Pins the exact bytes that api_response_head writes for nine statuses, and the JSON bodies built
 * by api_error and ApiRefusal::response. Heads are compared whole, so a changed, missing or
 * reordered header fails.
 */
#include "mrvd/app/api_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ApiResponse, EveryStatusHasItsOwnHeadByteForByte) {
  struct Case {
    std::uint16_t status;
    const char* status_line;
  };
  const Case cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {401, "HTTP/1.1 401 Unauthorized\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {408, "HTTP/1.1 408 Request Timeout\r\n"},
      {413, "HTTP/1.1 413 Content Too Large\r\n"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The length passed in, 27, must come back as Content-Length; apart from the status line, the
    // head is the same for each row.
    EXPECT_EQ(mrvd::api_response_head(c.status, 27),
              std::string(c.status_line) +
                  "Content-Type: application/json\r\nCache-Control: no-store\r\n"
                  "X-Content-Type-Options: nosniff\r\nContent-Length: 27\r\nConnection: close\r\n\r\n");
  }
}

TEST(ApiResponse, ErrorBodiesHoldTheOneKeyError) {
  EXPECT_EQ(mrvd::write_json(mrvd::api_error(404, "not found").body), "{\"error\":\"not found\"}");
  // A refusal keeps its status and puts its text under the same single key as api_error.
  const auto refusal = mrvd::ApiRefusal{413, "request bodies are not accepted"}.response();
  EXPECT_EQ(refusal.status, 413);
  EXPECT_EQ(mrvd::write_json(refusal.body), "{\"error\":\"request bodies are not accepted\"}");
}

}  // namespace
