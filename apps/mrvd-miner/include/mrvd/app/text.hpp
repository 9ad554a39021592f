#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mrvd/common/text.hpp"

namespace mrvd {

// trim_white_space as an owned string.
[[nodiscard]] std::string trim_to_owned(std::string_view text);

// The value, untrimmed, only when its trimmed form is not empty.
[[nodiscard]] std::optional<std::string> keep_if_not_blank(std::optional<std::string> text);

// Counted in code points of UTF-8 text.
[[nodiscard]] std::size_t count_chars(std::string_view text);
[[nodiscard]] std::size_t count_distinct_chars(std::string_view text);

// The URL as it may be shown: a password in its user information becomes
// "***". What is sent to the node is never changed.
[[nodiscard]] std::string redact_url_password(std::string_view url);

}  // namespace mrvd
