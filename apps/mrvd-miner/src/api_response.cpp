/*
 * Builds the pieces of an HTTP answer: a JSON error object with its status, and the head for a
 * body of known length. The head announces that the connection closes, which matches
 * serve_api_connection, where a connection carries one request.
 */
#include "mrvd/app/api_response.hpp"

#include <fmt/format.h>

namespace mrvd {

ApiResponse api_error(std::uint16_t status, std::string_view message) {
  return ApiResponse{status, JsonValue::object().set("error", message)};
}

std::string_view api_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      // A status not listed still gives a well-formed status line, with nothing after the space.
      return "";
  }
}

std::string api_response_head(std::uint16_t status, std::size_t body_length) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      status, api_reason_phrase(status), body_length);
}

}  // namespace mrvd
