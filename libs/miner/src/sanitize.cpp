/*
 * Makes text from outside fit for display by dropping control and text-direction characters and
 * cutting it to a number of code points.
 */
#include "mrvd/common/text.hpp"
#include "mrvd/miner/rpc_client.hpp"

namespace mrvd {
namespace {

bool is_dropped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string sanitize_untrusted_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4 + 3));
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (is_dropped(c)) continue;
    // The ellipsis needs another kept character: with a limit of 3, "abcd" gives "abc…" but
    // "abc\n" gives "abc".
    if (kept == max_chars) {
      append_utf8(out, 0x2026);
      break;
    }
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

}  // namespace mrvd
