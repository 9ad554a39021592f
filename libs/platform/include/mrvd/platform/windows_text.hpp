#pragma once

// Windows only: the UTF-8 text of the program against the UTF-16 of the
// Windows API, and the system's error codes as text.

#include <cstdint>
#include <string>
#include <string_view>

namespace mrvd {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);

// A Win32 or Winsock error code as text. The codes that have a POSIX
// counterpart read exactly as the Linux build's texts, so that messages are
// the same on both systems; others take the system's own (English) text.
[[nodiscard]] std::string windows_error_text(std::uint32_t code);

}  // namespace mrvd
