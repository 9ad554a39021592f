#include "mrvd/app/text.hpp"

#include <cstdint>
#include <set>

namespace mrvd {
namespace {

// Decodes the code point at `i` (malformed bytes count as one point each).
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
  if (i + n > text.size()) n = 1;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xc0) != 0x80) {
      length = 1;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  length = n;
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = begin;
  std::size_t last_kept_end = begin;
  while (end < text.size()) {
    std::size_t n = 0;
    const bool space = is_white_space(decode_at(text, end, n));
    end += n;
    if (!space) last_kept_end = end;
  }
  return text.substr(begin, last_kept_end - begin);
}

std::string trim_to_owned(std::string_view text) {
  return std::string(trim_white_space(text));
}

std::optional<std::string> keep_if_not_blank(std::optional<std::string> text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = 0;
    decode_at(text, i, n);
    i += n;
  }
  return count;
}

std::size_t count_distinct_chars(std::string_view text) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    seen.insert(decode_at(text, i, n));
    i += n;
  }
  return seen.size();
}

std::string redact_url_password(std::string_view url) {
  // A text without a scheme is still shown in messages, so its user
  // information is hidden the same way.
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace mrvd
