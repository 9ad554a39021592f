#include "mrvd/platform/console_output.hpp"

// shellapi.h needs the declarations of windows.h before it.
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {
namespace {

// What the console had before the program changed it. Written on the main
// thread before any other thread starts.
UINT g_found_code_page = 0;          // 0: the code page was left alone
HANDLE g_changed_console = nullptr;  // null: no console mode was changed
DWORD g_found_mode = 0;
std::atomic<bool> g_restored{false};

}  // namespace

void prepare_console_output() {
  // The same bytes as on Linux: no "\r\n" for "\n" in files and pipes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Only a console has a code page (0 without one); redirected output
  // carries the bytes as they are.
  const UINT found = GetConsoleOutputCP();
  if (found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) g_found_code_page = found;
}

bool stderr_takes_colour() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles before Windows 10 refuse the mode: no colour there.
  if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
  if (g_changed_console == nullptr) {
    g_changed_console = handle;
    g_found_mode = mode;
  }
  return true;
}

void restore_console_output() noexcept {
  if (g_restored.exchange(true)) return;
  if (g_changed_console != nullptr) SetConsoleMode(g_changed_console, g_found_mode);
  if (g_found_code_page != 0) SetConsoleOutputCP(g_found_code_page);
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
