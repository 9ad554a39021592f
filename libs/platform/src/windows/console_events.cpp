#include "mrvd/platform/console_events.hpp"

#include <windows.h>

#include <atomic>
#include <system_error>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {
namespace {

// The semaphore the control handler counts up; null while no watcher is installed.
std::atomic<HANDLE> g_events{nullptr};
// The control handler is added once and never removed: removing it waits for
// the system's handler lock, which a held close, log-off or shut-down event
// keeps until the process ends.
std::atomic<bool> g_handler_added{false};

BOOL WINAPI on_console_event(DWORD type) {
  const HANDLE events = g_events.load();
  if (events == nullptr) return FALSE;  // the system's default handling
  ReleaseSemaphore(events, 1, nullptr);
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns, so the handler
      // never does: the orderly stop ends the process itself, with its own
      // exit code. Later events wait for this one meanwhile.
      Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace

std::string ConsoleEventError::message() const {
  if (code == 0) return what;
  return what + ": " + windows_error_text(static_cast<std::uint32_t>(code));
}

ConsoleEventWatcher::~ConsoleEventWatcher() {
  // The handler stays added; without a semaphore it passes every event on to
  // the system's default handling.
  HANDLE mine = events_;
  g_events.compare_exchange_strong(mine, nullptr);
  if (stop_ != nullptr) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (stop_ != nullptr) CloseHandle(stop_);
  // A control handler still running may hold the semaphore's handle, so it
  // stays open; a watcher is made once per run.
}

std::expected<std::unique_ptr<ConsoleEventWatcher>, ConsoleEventError> watch_console_events(
    std::function<void()> handler) {
  if (g_events.load() != nullptr)
    return std::unexpected(ConsoleEventError{"a console-event watcher is already installed"});
  std::unique_ptr<ConsoleEventWatcher> watcher(new ConsoleEventWatcher());
  watcher->events_ = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
  if (watcher->events_ == nullptr)
    return std::unexpected(ConsoleEventError{"cannot create a semaphore", static_cast<int>(GetLastError())});
  watcher->stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watcher->stop_ == nullptr)
    return std::unexpected(ConsoleEventError{"cannot create an event", static_cast<int>(GetLastError())});
  try {
    watcher->thread_ =
        std::thread([events = watcher->events_, stop = watcher->stop_, handler = std::move(handler)] {
          const HANDLE handles[2] = {stop, events};
          while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) handler();
        });
  } catch (const std::system_error&) {
    return std::unexpected(
        ConsoleEventError{.what = "failed to spawn thread", .kind = ConsoleEventError::Kind::ThreadSpawn});
  }
  g_events.store(watcher->events_);
  // Ctrl-C reaches the handler even when the parent started us with it
  // ignored, as a signal handler replaces an ignored disposition on Linux.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!g_handler_added.load()) {
    if (SetConsoleCtrlHandler(on_console_event, TRUE) == 0) {
      return std::unexpected(
          ConsoleEventError{"cannot install a console control handler", static_cast<int>(GetLastError())});
    }
    g_handler_added.store(true);
  }
  return watcher;
}

}  // namespace mrvd
