#pragma once

// What the status API answers: a status code and a JSON body, and the exact
// bytes that carry them on the wire.

#include <cstdint>
#include <string>
#include <string_view>

#include "mrvd/app/json_writer.hpp"

namespace mrvd {

struct ApiResponse {
  std::uint16_t status = 200;
  JsonValue body;
};

// An error answer: the body is an object with the one key "error".
[[nodiscard]] ApiResponse api_error(std::uint16_t status, std::string_view message);

// A request refused before routing: its status and fixed error text.
struct ApiRefusal {
  std::uint16_t status = 400;
  std::string_view message;

  [[nodiscard]] ApiResponse response() const { return api_error(status, message); }
  friend bool operator==(const ApiRefusal&, const ApiRefusal&) = default;
};

// The reason phrase of each status the API produces ("OK", "Not Found", ...);
// empty for any other code.
[[nodiscard]] std::string_view api_reason_phrase(std::uint16_t status);

// The response head, ending in the blank line: status line (always HTTP/1.1),
// Content-Type, Cache-Control, X-Content-Type-Options, Content-Length, Connection: close.
[[nodiscard]] std::string api_response_head(std::uint16_t status, std::size_t body_length);

}  // namespace mrvd
