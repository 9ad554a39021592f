#pragma once

// Windows only: the UTF-8 text of the program against the UTF-16 of the
// Windows API, and the system's error codes as text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mrvd {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);

// The system's message for a code in one language id (0: the language the
// system picks), as FormatMessageW gives it; empty when it has none.
using SystemMessageLookup = std::function<std::wstring(std::uint32_t code, std::uint32_t language)>;

// A Win32 or Winsock error code as text. The codes that have a POSIX
// counterpart read exactly as the Linux build's texts, so that messages are
// the same on both systems; others take the system's own text, in English
// like the program's texts where it is installed, else in the system's
// language, else "Windows error N".
[[nodiscard]] std::string windows_error_text(std::uint32_t code);
// The same, with the system's messages read through `lookup`.
[[nodiscard]] std::string windows_error_text(std::uint32_t code, const SystemMessageLookup& lookup);

}  // namespace mrvd
