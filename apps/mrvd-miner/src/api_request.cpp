#include "mrvd/app/api_request.hpp"

#include <cstdint>

namespace mrvd {
namespace {

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point that starts at `text[at]`, in text already known to be valid UTF-8.
std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i]));
  };
  const std::uint32_t c = byte(0);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0) {
    length = 2;
    return ((c & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if (c < 0xF0) {
    length = 3;
    return ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  length = 4;
  return ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

std::string_view trim_unicode_space(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, 0, length))) break;
    text.remove_prefix(length);
  }
  for (;;) {
    if (text.empty()) return text;
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, start, length))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool equals_ascii_lowercase(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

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
    const std::string_view name = trim_unicode_space(line.substr(0, colon));
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (name.empty()) continue;
    if (equals_ascii_lowercase(name, "host")) {
      if (request.host) bad = true;
      request.host = value;
    } else if (equals_ascii_lowercase(name, "authorization")) {
      if (request.authorization) bad = true;
      request.authorization = value;
    } else if (equals_ascii_lowercase(name, "content-length")) {
      if (value != "0") body = true;
    } else if (equals_ascii_lowercase(name, "transfer-encoding")) {
      body = true;
    }
  }

  if (body) return std::unexpected(ApiRefusal{413, "request bodies are not accepted"});
  if (bad) return std::unexpected(bad_request);
  return request;
}

}  // namespace mrvd
