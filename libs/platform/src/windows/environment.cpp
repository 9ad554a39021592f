#include "mrvd/platform/environment.hpp"

#include <windows.h>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is both "not set" and "set and empty"; the error code tells them apart.
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return wtf8_from_wide(value);
    }
    value.resize(n);
  }
}

}  // namespace mrvd
