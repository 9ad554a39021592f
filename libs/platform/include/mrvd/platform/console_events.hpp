#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace mrvd {

// A console event that the watcher could not be set up for.
struct ConsoleEventError {
  // ThreadSpawn: the watcher's thread could not be started, which the
  // program treats as fatal like any other thread it cannot run without.
  enum class Kind : std::uint8_t { Setup, ThreadSpawn };

  std::string what;  // the step that failed
  int code = 0;      // its errno (on Windows its GetLastError), 0 when there is none
  Kind kind = Kind::Setup;

  [[nodiscard]] std::string message() const;
};

// Console events (Ctrl-C, Ctrl-Break, the window closed, log-off, shut-down)
// arrive here as SIGINT, SIGQUIT, SIGHUP and SIGTERM. The signal handler only
// writes a byte to a self-pipe (async-signal-safe); the watcher's own thread
// reads it and runs the program's handler once per event, so the handler may
// lock, allocate and exit. One watcher at a time per process.
// On Windows the console control handler (SetConsoleCtrlHandler) takes the
// place of the signals; it runs on a thread of the system's and only counts
// the event up on a semaphore that the watcher's thread waits on. After a
// close, log-off or shut-down event it never returns, since the system would
// end the process then: the program ends the process itself when it has
// stopped, and later events are held by the system meanwhile.
class ConsoleEventWatcher {
 public:
  ConsoleEventWatcher(const ConsoleEventWatcher&) = delete;
  ConsoleEventWatcher& operator=(const ConsoleEventWatcher&) = delete;
  // Restores the previous dispositions (on Windows the handler stays, passing
  // events on to the default handling), then ends and joins the thread.
  ~ConsoleEventWatcher();

 private:
  friend std::expected<std::unique_ptr<ConsoleEventWatcher>, ConsoleEventError> watch_console_events(
      std::function<void()> handler);
  ConsoleEventWatcher() = default;

#ifdef _WIN32
  void* events_ = nullptr;  // semaphore: one count per console event
  void* stop_ = nullptr;    // event: set when the watcher ends
#else
  std::size_t installed_ = 0;  // handlers set so far, restored in order
  int read_fd_ = -1;
  int write_fd_ = -1;
#endif
  std::thread thread_;
};

// Installs the handlers and starts the watcher thread. Fails when one is
// already installed, or a pipe, a handler or the thread cannot be set up.
[[nodiscard]] std::expected<std::unique_ptr<ConsoleEventWatcher>, ConsoleEventError> watch_console_events(
    std::function<void()> handler);

}  // namespace mrvd
