#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mrvd::detail {

// Decodes one code point at `text[pos]`. A malformed or cut sequence yields
// U+FFFD and consumes its maximal valid prefix (at least one byte), the way
// lossy UTF-8 decoders do.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// `bytes` with every malformed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace mrvd::detail
