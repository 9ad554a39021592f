/*
 * Converts between the UTF-16 of Windows and the program's byte strings, and words Windows error
 * codes for messages. Strict conversion goes through the system's converters and fails as a whole;
 * the other walks the code units itself, so an unpaired surrogate is kept as WTF-8 or spelled out
 * for display. An error code is looked up in a fixed table first, then in the system's own
 * messages, and ends as a bare number if both have nothing.
 */
#include "mrvd/platform/windows_text.hpp"

#include <windows.h>
#include <winsock2.h>

#include <limits>

#include "mrvd/common/text.hpp"

namespace mrvd {

namespace {

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The system's strict converters over one run; false when the run is refused.
bool append_widened(std::wstring& out, std::string_view run) {
  // The converter returns 0 for a length of zero, which would read as a refusal below.
  if (run.empty()) return true;
  // The converter takes an int length; a longer run would be cut or turn negative in the cast.
  if (run.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  const int size = static_cast<int>(run.size());
  // Without a buffer the call only measures. The flag makes malformed UTF-8 yield 0 instead of
  // replacement characters.
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, run.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  const std::size_t at = out.size();
  // Grown before the second call fills it, so after a failure `out` may hold a useless tail;
  // callers discard it.
  out.resize(at + static_cast<std::size_t>(wide));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, run.data(), size, out.data() + at, wide) == wide;
}

bool append_narrowed(std::string& out, std::wstring_view run) {
  if (run.empty()) return true;
  if (run.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  const int size = static_cast<int>(run.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, run.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, run.data(), size, out.data() + at, bytes, nullptr,
                             nullptr) == bytes;
}

// UTF-16 as UTF-8, each unpaired surrogate handed to `lone` (append_utf8
// gives one the three-byte form UTF-8 would give it if it allowed one).
template <typename Lone>
std::string utf8_with(std::wstring_view text, Lone lone) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low half,
      // so the loop doesn't meet it again as unpaired.
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00));
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      lone(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// ED A0..BF 80..BF at `i`: a surrogate in WTF-8.
bool surrogate_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The length is tested first, which keeps the three reads in range. A second byte of 80..9F
  // after ED is an ordinary character below U+D800.
  return i + 2 < text.size() && byte(i) == 0xED && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
         byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF;
}

}  // namespace

// Empty both for empty text and for text that is not valid UTF-8; the result doesn't tell them
// apart.
std::wstring widen(std::string_view text) {
  std::wstring out;
  if (!append_widened(out, text)) return {};
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  if (!append_narrowed(out, text)) return {};
  return out;
}

// Loses nothing: wide_from_wtf8 turns the result back into the same code units.
std::string wtf8_from_wide(std::wstring_view text) {
  return utf8_with(text, [](std::string& out, char32_t c) { append_utf8(out, c); });
}

std::optional<std::wstring> wide_from_wtf8(std::string_view text) {
  std::wstring out;
  std::size_t run = 0;  // where the bytes not yet widened begin
  for (std::size_t i = 0; i < text.size();) {
    if (!surrogate_at(text, i)) {
      // Stepping by single bytes cannot match inside a character, since ED is never a continuation
      // byte.
      ++i;
      continue;
    }
    // The strict converter refuses surrogates, so the text before one is widened on its own. For
    // "a", ED A0 80, "b" that is "a", then D800 is appended by hand, then "b" follows after the
    // loop.
    if (!append_widened(out, text.substr(run, i - run))) return std::nullopt;
    // Six payload bits from each of the last two bytes: A0 gives 0x20 << 6 = 0x800 and 80 gives 0,
    // so ED A0 80 becomes D800.
    const auto unit = static_cast<wchar_t>(0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                                           (static_cast<unsigned char>(text[i + 2]) & 0x3F));
    // A high surrogate then a low one is a pair, which WTF-8 writes as one
    // four-byte character; widened, the two would be read back as that.
    if (is_low_surrogate(unit) && !out.empty() && is_high_surrogate(out.back())) return std::nullopt;
    out.push_back(unit);
    i += 3;
    run = i;
  }
  // When the text ends in a surrogate, `run` equals the size and this widens an empty rest, which
  // succeeds.
  if (!append_widened(out, text.substr(run))) return std::nullopt;
  return out;
}

std::string shown_text(std::wstring_view text) {
  return utf8_with(text, [](std::string& out, char32_t c) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += "<U+";
    // Four hex digits from the top down, enough for a surrogate: D800 is shown as <U+D800>.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(c >> shift) & 0xF]);
    out += '>';
  });
}

namespace {

// The codes with a POSIX counterpart, in the Linux build's words.
const char* posix_text(std::uint32_t code) {
  // Win32 and Winsock codes don't overlap, so one switch serves both. Null sends the caller on to
  // the system's message.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return "Too many open files";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAEWOULDBLOCK:
      return "Resource temporarily unavailable";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAENOTCONN:
      return "Transport endpoint is not connected";
    case WSAESHUTDOWN:
      return "Cannot send after transport endpoint shutdown";
    case WSAEINVAL:
    case ERROR_INVALID_PARAMETER:
      return "Invalid argument";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAENOTSOCK:
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    default:
      return nullptr;
  }
}

std::wstring system_message(std::uint32_t code, std::uint32_t language) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast. Inserts are
  // ignored because no arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  // Freed only after the copy above; the allocation belongs to this function.
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

// The system's texts end in ".\r\n"; ours carry no full stop or line end.
std::string without_full_stop(std::wstring_view message) {
  // A message that cannot be narrowed becomes empty, which the caller treats as no message.
  std::string text = narrow(message);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

std::string windows_error_text(std::uint32_t code) {
  return windows_error_text(code, system_message);
}

// `lookup` is asked only for codes outside the table, at most once per language, and returns empty
// when it has no text.
std::string windows_error_text(std::uint32_t code, const SystemMessageLookup& lookup) {
  if (const char* text = posix_text(code)) return text;
  // English like the program's own texts; a Windows without English message
  // texts has none, and then its own language is better than the number.
  for (const std::uint32_t language : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0}) {
    std::string text = without_full_stop(lookup(code, language));
    if (!text.empty()) return text;
  }
  return "Windows error " + std::to_string(code);
}

}  // namespace mrvd
