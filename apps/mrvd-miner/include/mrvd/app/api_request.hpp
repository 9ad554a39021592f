#pragma once

// Strict parsing of one status API request head.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "mrvd/app/api_response.hpp"

namespace mrvd {

// The parsed head. Every view borrows from the received buffer, which must
// outlive it. Header values are trimmed of Unicode white space.
struct ApiRequest {
  std::string_view method;
  std::string_view target;  // with any query
  std::optional<std::string_view> host;
  std::optional<std::string_view> authorization;
};

// Where the head's terminating CR LF CR LF starts, if the buffer holds one.
[[nodiscard]] std::optional<std::size_t> find_api_head_end(std::string_view buffer);

// Parses everything received: the whole buffer must be valid UTF-8, the head
// is the text before the first CR LF CR LF (the whole buffer when there is
// none) and anything after it is ignored. A refusal names the answer:
// 413 for any announced body (before every 400), 400 "bad request" otherwise.
[[nodiscard]] std::expected<ApiRequest, ApiRefusal> parse_api_request(std::string_view buffer);

}  // namespace mrvd
