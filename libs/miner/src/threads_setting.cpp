#include "mrvd/miner/threads_setting.hpp"

#include <fmt/format.h>

#include <limits>

namespace mrvd {
namespace {

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the well-formed UTF-8 sequence for one code point starting at
// `s[i]` and its value, or 0 when the bytes there are not a valid sequence.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Leading: decode forwards.
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t c = 0;
    const std::size_t len = decode_utf8_at(s, start, c);
    if (len == 0 || !is_unicode_space(c)) break;
    start += len;
  }
  s.remove_prefix(start);
  // Trailing: step back over continuation bytes to the start of the last sequence.
  while (!s.empty()) {
    std::size_t begin = s.size() - 1;
    while (begin > 0 && s.size() - begin < 4 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
      --begin;
    char32_t c = 0;
    const std::size_t len = decode_utf8_at(s, begin, c);
    if (len == 0 || begin + len != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool equals_cores_ascii_folded(std::string_view s) {
  constexpr std::string_view word = "cores";
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

std::expected<std::uint64_t, bool> parse_u64_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::unexpected(false);
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::unexpected(false);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::unexpected(false);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string ThreadsSettingError::message() const {
  return fmt::format("{} isn't a number of threads or \"cores\"", input);
}

std::expected<ThreadsSetting, ThreadsSettingError> parse_threads_setting(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (equals_cores_ascii_folded(trimmed)) return ThreadsSetting::cores();
  if (auto n = parse_u64_decimal(trimmed)) return ThreadsSetting::of_count(*n);
  return std::unexpected(ThreadsSettingError{std::string(text)});
}

}  // namespace mrvd
