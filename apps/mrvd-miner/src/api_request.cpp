/*
 * Finds the end of an HTTP request head and splits the head into method, target, Host and
 * Authorization. Flaws are noted while the lines are walked and judged only at the end, so a
 * request that is malformed and also has a body is refused for the body.
 */
#include "mrvd/app/api_request.hpp"

#include <cstdint>

#include "mrvd/common/text.hpp"

namespace mrvd {
namespace {

constexpr ApiRefusal bad_request{400, "bad request"};

}  // namespace

std::optional<std::size_t> find_api_head_end(std::string_view buffer) {
  const auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::expected<ApiRequest, ApiRefusal> parse_api_request(std::string_view buffer) {
  if (!is_valid_utf8(buffer)) return std::unexpected(bad_request);
  std::string_view head = buffer.substr(0, find_api_head_end(buffer).value_or(buffer.size()));

  const auto next_line = [&head]() {
    const auto at = head.find("\r\n");
    const std::string_view line = head.substr(0, at);
    head = at == std::string_view::npos ? std::string_view{} : head.substr(at + 2);
    return line;
  };
  bool more_lines = true;
  const auto take_line = [&]() {
    // Looked up before the line is taken, because next_line leaves an empty head both after the
    // last line and after a trailing line break.
    more_lines = head.find("\r\n") != std::string_view::npos;
    return next_line();
  };

  ApiRequest request;
  bool bad = false;
  bool body = false;

  {
    std::string_view line = take_line();
    std::string_view parts[3];
    std::size_t count = 0;
    for (;;) {
      const auto space = line.find(' ');
      // A fourth part makes the line bad. Two spaces in a row do so as well: they yield an empty
      // part, which pushes the version out of the third place.
      if (count == 3) {
        count = 4;
        break;
      }
      parts[count++] = line.substr(0, space);
      if (space == std::string_view::npos) break;
      line.remove_prefix(space + 1);
    }
    if (count != 3 || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
      bad = true;
    } else {
      request.method = parts[0];
      request.target = parts[1];
    }
  }

  while (more_lines) {
    const std::string_view line = take_line();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      bad = true;
      continue;
    }
    const std::string_view name = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (name.empty()) continue;
    if (equals_ignoring_ascii_case(name, "host")) {
      // A repeated Host or Authorization is refused, so there is never a choice between two
      // values.
      if (request.host) bad = true;
      request.host = value;
    } else if (equals_ignoring_ascii_case(name, "authorization")) {
      if (request.authorization) bad = true;
      request.authorization = value;
    } else if (equals_ignoring_ascii_case(name, "content-length")) {
      // Only the exact text "0" counts as no body; "00" or an empty value is refused with 413.
      if (value != "0") body = true;
    } else if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      body = true;
    }
  }

  if (body) return std::unexpected(ApiRefusal{413, "request bodies are not accepted"});
  if (bad) return std::unexpected(bad_request);
  return request;
}

}  // namespace mrvd
