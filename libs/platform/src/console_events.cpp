/*
 * Turns four signals into calls of a handler on a thread of its own, linked by a pipe.
 * watch_console_events builds the pipe, the thread, the global descriptor and the dispositions in
 * that order; the destructor undoes a complete or partial setup, so the error returns after the
 * pipe exists need no cleanup of their own.
 */
#include "mrvd/platform/console_events.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace mrvd {
namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The pipe the signal handler writes to; -1 while no watcher is installed.
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[std::size(kSignals)];

// errno is put back because the signal may land between a failed call and the interrupted code's
// look at errno.
extern "C" void on_console_signal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void restore_handlers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace

std::string ConsoleEventError::message() const {
  if (code == 0) return what;
  return what + ": " + std::strerror(code);
}

ConsoleEventWatcher::~ConsoleEventWatcher() {
  restore_handlers(installed_);
  int mine = write_fd_;
  // Clears the global only if it holds this watcher's descriptor; after a failed thread start it
  // is still -1.
  g_write_fd.compare_exchange_strong(mine, -1);
  // Closing the write end makes the thread's read return 0.
  if (write_fd_ >= 0) ::close(write_fd_);
  // Bytes still in the pipe are read before the end shows, so pending events run first. The
  // handler must not destroy the watcher: a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  if (read_fd_ >= 0) ::close(read_fd_);
}

std::expected<std::unique_ptr<ConsoleEventWatcher>, ConsoleEventError> watch_console_events(
    std::function<void()> handler) {
  if (g_write_fd.load() >= 0)
    return std::unexpected(ConsoleEventError{"a console-event watcher is already installed"});
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ConsoleEventError{"cannot create a pipe", errno});
  std::unique_ptr<ConsoleEventWatcher> watcher(new ConsoleEventWatcher());
  watcher->read_fd_ = fds[0];
  watcher->write_fd_ = fds[1];
  // A full pipe must never block the signal handler.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  try {
    watcher->thread_ = std::thread([fd = fds[0], handler = std::move(handler)] {
      char buf[64];
      while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) handler();
      }
    });
  } catch (const std::system_error&) {
    return std::unexpected(
        ConsoleEventError{.what = "failed to spawn thread", .kind = ConsoleEventError::Kind::ThreadSpawn});
  }
  // Set before any handler is installed, or an early signal would find -1 and be lost.
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_console_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      const int err = errno;
      return std::unexpected(ConsoleEventError{"cannot install a signal handler", err});
    }
    // If SIGHUP (index 2) fails, this is 2 and only SIGINT and SIGQUIT are restored.
    watcher->installed_ = i + 1;
  }
  return watcher;
}

}  // namespace mrvd
