/*
 * Decodes, encodes, repairs and trims UTF-8, and folds ASCII case. Validation, repair and trimming
 * all walk the text with the same decoding step, so they agree on where a malformed sequence ends.
 * That step reports a length of at least one byte, which is what keeps their loops moving to the
 * end on malformed input.
 */
#include "mrvd/common/text.hpp"

namespace mrvd {

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
  constexpr char32_t replacement = 0xFFFD;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  // The second byte's range rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // E0 80 to E0 9F would encode values below 0x800, and ED A0 upwards would encode surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // F0 80 to F0 8F would encode values below 0x10000, and F4 90 upwards would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {replacement, 1, false};
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= text.size()) break;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    // Each continuation byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The byte that stopped the loop is not part of the length, so the next step decodes it afresh.
  // E2 80 at the end of the text gives length 2, while E2 followed by x gives length 1 and keeps
  // the x.
  if (i != len) return {replacement, i, false};
  return {cp, len, true};
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Step step = decode_utf8_at(text, pos);
  pos += step.length;
  return step.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single malformed byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      append_utf8(out, step.code_point);
    }
    pos += step.length;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // Decoded forwards only: stepping back from the end could start inside a
  // malformed sequence and read a space that is not there.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decode_utf8_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Marks the end of the last sequence that must stay, so inner spaces survive: for " a b " begin
  // is 1 and kept_end finishes at 4. Text that is all white space leaves both equal and gives an
  // empty view.
  std::size_t kept_end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Utf8Step step = decode_utf8_at(text, pos);
    pos += step.length;
    if (!step.valid || !is_white_space(step.code_point)) kept_end = pos;
  }
  return text.substr(begin, kept_end - begin);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace mrvd
