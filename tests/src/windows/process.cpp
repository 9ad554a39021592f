/*
 * Starts a child program with its output and error streams on pipes, and collects both as text
 * while it runs. The constructor launches the child, and pump is the one place that reads the
 * pipes, adding to out_ and err_. wait_for_line and wait both call pump until they have what they
 * need or time runs out. A null pipe handle means that stream has ended, which is how the loops
 * know to stop. Destroying a Process that was not waited for kills the child.
 */
#include "mrvd/testing/process.hpp"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line. Backslashes
  // alone need no quoting, as they are literal unless a quote follows.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself: one backslash
    // then a quote becomes three backslashes then a quote. Before any other character they are
    // copied as they are.
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
  // would escape it and the argument would run on.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Tests write every Windows string as WTF-8, so that an argument or a value
// can hold the unpaired surrogates Windows allows.
std::wstring wide(const std::string& text) {
  auto widened = mrvd::wide_from_wtf8(text);
  if (!widened) throw std::runtime_error("not WTF-8: " + text);
  return *widened;
}

// The child's whole environment as the UTF-16 block CreateProcessW takes.
// Winsock cannot start without SystemRoot, so it comes along when not given.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  if (!all.contains("SystemRoot")) {
    if (const char* root = std::getenv("SystemRoot")) all["SystemRoot"] = root;
  }
  std::wstring block;
  for (const auto& [k, v] : all) {
    block += wide(k + "=" + v);
    block.push_back(L'\0');
  }
  // Each entry ends in a null and one more ends the block. With no entries at all, two nulls are
  // needed.
  block.push_back(L'\0');
  if (all.empty()) block.push_back(L'\0');
  return block;
}

// Takes the handle by reference and nulls it, so a second call does nothing and pump sees the
// stream as ended.
void close_handle(void*& handle) {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
}

}  // namespace

std::filesystem::path miner_binary() {
  const char* dir = std::getenv("MRVD_BINARY_DIR");
  const std::filesystem::path root = (dir != nullptr && *dir != '\0') ? dir : MRVD_BINARY_DIR;
  return root / "apps" / "mrvd-miner" / "mrvd-miner.exe";
}

Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProcessOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // The child should inherit only the write ends, so the parent's read ends are taken out of
  // inheritance.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring command = quote_argument(program.wstring());
  // CreateProcessW may write into its command line, so this is a mutable string passed through
  // data().
  for (const auto& a : args) command += L" " + quote_argument(wide(a));
  std::wstring env = environment_block(options.env);
  const std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  PROCESS_INFORMATION info{};
  const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                 options.cwd ? cwd.c_str() : nullptr, &startup, &info);
  // Read before the CloseHandle calls, which could overwrite the error.
  const DWORD err = GetLastError();
  // The parent must drop its copies of the write ends: while one stays open, the pipe never
  // reports its end and wait would loop forever.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  // The destructor does not run when a constructor throws, so the read ends are closed here.
  if (!ok) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("CreateProcessW failed: " + mrvd::windows_error_text(err));
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
  out_pipe_ = out_read;
  err_pipe_ = err_read;
}

Process::~Process() {
  if (!done_ && process_ != nullptr) {
    TerminateProcess(static_cast<HANDLE>(process_), 137);
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  }
  close_handle(process_);
  close_handle(out_pipe_);
  close_handle(err_pipe_);
}

// Anonymous pipes cannot be waited on, so they are peeked at in short steps.
void Process::pump(std::chrono::milliseconds max_wait) {
  const auto deadline = Clock::now() + max_wait;
  for (;;) {
    bool got_any = false;
    for (int i = 0; i < 2; ++i) {
      void*& pipe = i == 0 ? out_pipe_ : err_pipe_;
      if (pipe == nullptr) continue;
      DWORD available = 0;
      if (!PeekNamedPipe(static_cast<HANDLE>(pipe), nullptr, 0, nullptr, &available, nullptr)) {
        close_handle(pipe);  // the child closed its end
        got_any = true;
        continue;
      }
      if (available == 0) continue;
      char buf[4096];
      DWORD n = 0;
      // Asking for no more than is available keeps ReadFile from blocking, so a quiet stream
      // cannot hold up the other.
      if (ReadFile(static_cast<HANDLE>(pipe), buf, sizeof buf < available ? sizeof buf : available, &n,
                   nullptr) &&
          n > 0) {
        (i == 0 ? out_ : err_).append(buf, n);
        got_any = true;
      }
    }
    if (got_any || Clock::now() >= deadline || (out_pipe_ == nullptr && err_pipe_ == nullptr)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Searches standard output only. scanned_ moves past each full line examined, matching or not, so
// a later call never sees it again. Text without a newline is not returned, even when the stream
// ends.
std::optional<std::string> Process::wait_for_line(const std::string& needle,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::size_t nl;
    while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
      std::string line = out_.substr(scanned_, nl - scanned_);
      scanned_ = nl + 1;
      if (line.find(needle) != std::string::npos) return line;
    }
    const auto now = Clock::now();
    if (now >= deadline || out_pipe_ == nullptr) return std::nullopt;
    // The cast rounds down, so 0.4 ms left would become a zero wait; the extra millisecond avoids
    // spinning.
    pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
         std::chrono::milliseconds(1));
  }
}

// Windows has no signals to send another program: every one ends the child
// as a kill would, with the exit code the signal would have left on Linux.
void Process::signal(int sig) {
  // Signal 9 gives exit code 137. done_ stays false, so wait still collects the exit code and
  // remaining output.
  if (!done_ && process_ != nullptr)
    TerminateProcess(static_cast<HANDLE>(process_), 128 + static_cast<UINT>(sig));
}

ProcessResult Process::wait(std::chrono::milliseconds timeout) {
  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  while (!done_) {
    // Polls without blocking and pumps in between, because a child that fills a pipe nobody reads
    // would stall and never exit.
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) {
      done_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      TerminateProcess(static_cast<HANDLE>(process_), 137);
      WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
      done_ = true;
      result.timed_out = true;
      break;
    }
    pump(std::chrono::milliseconds(20));
  }
  while (out_pipe_ != nullptr || err_pipe_ != nullptr) pump(std::chrono::milliseconds(200));
  // Both pipes are closed by now, so out_ and err_ hold everything, including lines wait_for_line
  // already returned.
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  status_ = static_cast<int>(code);
  result.exit_code = status_;
  result.out = out_;
  result.err = err_;
  return result;
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options, std::chrono::milliseconds timeout) {
  Process p(program, args, options);
  return p.wait(timeout);
}

}  // namespace mrvd::testing
