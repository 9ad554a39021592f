#pragma once

// Windows only: the UTF-8 text of the program against the UTF-16 of the
// Windows API, and the system's error codes as text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mrvd {

// For text that must be valid (names of libraries and variables, the
// system's messages): UTF-8 to UTF-16 and back. Input that is not valid
// (bytes that are not UTF-8, an unpaired surrogate) is refused, never
// replaced: the result is then empty.
[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);

// The system's UTF-16 exactly, well-formed or not (Windows lets names and
// arguments hold unpaired surrogates), as WTF-8: UTF-8 in which an unpaired
// surrogate keeps the three-byte form ED A0..BF xx. Those bytes are never
// valid UTF-8, so a value that must be text is still refused by the UTF-8
// check; a path is widened back to exactly the same name.
[[nodiscard]] std::string wtf8_from_wide(std::wstring_view text);
// The inverse: none for bytes that are not WTF-8 (bytes that are not UTF-8
// besides lone surrogates, or a pair written as two surrogates).
[[nodiscard]] std::optional<std::wstring> wide_from_wtf8(std::string_view text);
// For messages: UTF-8 with each unpaired surrogate shown as <U+D800>, so
// that no other name is shown in its place (no file name holds '<').
[[nodiscard]] std::string shown_text(std::wstring_view text);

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
