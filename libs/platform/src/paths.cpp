#include "mrvd/platform/paths.hpp"

#ifdef _WIN32
#include <cstdlib>
#include <optional>
#include <utility>

#include "mrvd/platform/windows_text.hpp"
#endif

namespace mrvd {
namespace {

[[maybe_unused]] bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  // Not the C++ library's conversion, which throws on what it cannot convert.
  // Text that is not WTF-8 comes from no Windows name: a bug of the caller.
  std::optional<std::wstring> wide = wide_from_wtf8(text);
  if (!wide) std::abort();
  return std::filesystem::path(std::move(*wide));
#else
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  // u8string() would throw on a lone surrogate.
  return shown_text(path.native());
#else
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#endif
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
