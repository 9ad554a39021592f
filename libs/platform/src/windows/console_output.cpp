#include "mrvd/platform/console_output.hpp"

// shellapi.h needs the declarations of windows.h before it.
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {

void prepare_console_output() {
  // The same bytes as on Linux: no "\r\n" for "\n" in files and pipes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Only a console has a code page; redirected output carries the bytes as they are.
  SetConsoleOutputCP(CP_UTF8);
}

bool stderr_takes_colour() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles before Windows 10 refuse the mode: no colour there.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  // Exactly as given: a path may hold an unpaired surrogate, and a value
  // that must be text is refused by the parser's UTF-8 check.
  for (int i = 1; i < count; ++i) args.push_back(wtf8_from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

void write_locked(std::FILE* stream, const char* data, std::size_t size) {
  _lock_file(stream);
  std::fwrite(data, 1, size, stream);
  std::fflush(stream);
  _unlock_file(stream);
}

}  // namespace mrvd
