#include "mrvd/app/text.hpp"

#include <set>

namespace mrvd {
namespace {

// Malformed bytes count as one character each, the byte's value.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_at(text, i);
    if (step.valid) {
      visit(step.code_point);
      i += step.length;
    } else {
      visit(static_cast<char32_t>(static_cast<unsigned char>(text[i])));
      ++i;
    }
  }
}

}  // namespace

std::string trim_to_owned(std::string_view text) {
  return std::string(trim_white_space(text));
}

std::optional<std::string> keep_if_not_blank(std::optional<std::string> text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for_each_char(text, [&](char32_t) { ++count; });
  return count;
}

std::size_t count_distinct_chars(std::string_view text) {
  std::set<char32_t> seen;
  for_each_char(text, [&](char32_t c) { seen.insert(c); });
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
