#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mrvd {

// One step of UTF-8 decoding. A well-formed sequence (no overlong form, no
// surrogate, nothing above U+10FFFF) gives its code point; anything else
// gives U+FFFD over its longest prefix that could have begun a well-formed
// sequence (at least one byte), the way lossy decoders resynchronise.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// `pos` must be inside `text`.
[[nodiscard]] Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Decodes at `pos` and moves `pos` past what was read; U+FFFD for malformed bytes.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `bytes` with every malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view bytes);

// The code points with Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// `text` without white space at either end. Only well-formed sequences count
// as white space: malformed bytes (an overlong space, say) are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// ASCII letters folded to lower case; every other byte as it is.
[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace mrvd
