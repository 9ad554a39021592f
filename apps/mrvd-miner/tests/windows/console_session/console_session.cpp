// A helper of the Windows console tests: runs a program in this process's
// console and reports the console's output code page and mode before the
// program starts and after it has ended, so that a test sees what the program
// leaves behind in the console that the user goes on using. Started with
// CREATE_NO_WINDOW, it has a console of its own even under Wine run headless.
//
//   console_session PROGRAM [ARGS...]
//
// Standard output gets "before: code page C, mode M", then "pid P" once the
// program runs, then "after: code page C, mode M"; the program's standard
// output and error are the console itself. The exit code is the program's,
// or 100 when there is no console or the program cannot be started.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kSessionFailed = 100;

// The command line after this program's own name, which ends at the first
// blank or, when quoted, at the closing quote (no escapes in the first word).
std::wstring rest_of_command_line() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

void report(const char* when, HANDLE console) {
  DWORD mode = 0;
  GetConsoleMode(console, &mode);
  std::printf("%s: code page %u, mode 0x%lx\n", when, GetConsoleOutputCP(), mode);
  std::fflush(stdout);
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" as it is, no "\r\n"
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE || GetConsoleOutputCP() == 0) {
    std::fprintf(stderr, "console_session: no console\n");
    return kSessionFailed;
  }
  report("before", console);
  std::wstring command = rest_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) ==
      0) {
    std::fprintf(stderr, "console_session: cannot start the program (error %lu)\n", GetLastError());
    return kSessionFailed;
  }
  CloseHandle(info.hThread);
  std::printf("pid %lu\n", info.dwProcessId);
  std::fflush(stdout);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  report("after", console);
  return static_cast<int>(code);
}
