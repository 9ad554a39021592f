/*
 * Converts between UTF-8 text and file system paths, and tells from the text alone whether a path
 * is absolute.
 */
#include "mrvd/platform/paths.hpp"

namespace mrvd {
namespace {

[[maybe_unused]] bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// char8_t marks the bytes as UTF-8; plain char would be read in the native narrow encoding, which
// on Windows may be another code page.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool is_absolute_path_text(std::string_view text) {
#ifdef _WIN32
  // C:\x is absolute, but C:x is not, as it depends on the drive's current folder.
  const bool drive = text.size() >= 3 &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && is_separator(text[2]);
  // \\server\share and the verbatim \\?\ both start with two separators and
  // something more.
  const bool unc_or_verbatim =
      text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
  return drive || unc_or_verbatim;
#else
  return text.starts_with('/');
#endif
}

}  // namespace mrvd
