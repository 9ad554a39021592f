#pragma once

// Windows test builds only (included ahead of every test file): the POSIX
// environment calls that the tests use to set up their cases. They change
// both the process's environment, which the program reads, and the C
// runtime's copy, which getenv reads.

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>

#include <string>

inline std::wstring posix_compat_widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1U, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && ::getenv(name) != nullptr) return 0;
  // The C runtime cannot hold an empty value (for it, empty is unset), so the
  // process's own environment is set after it.
  const int result = ::_putenv_s(name, value);
  SetEnvironmentVariableW(posix_compat_widen(name).c_str(), posix_compat_widen(value).c_str());
  return result;
}

inline int unsetenv(const char* name) {
  SetEnvironmentVariableW(posix_compat_widen(name).c_str(), nullptr);
  return ::_putenv_s(name, "");
}
#endif
