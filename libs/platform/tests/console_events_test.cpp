// ctest-labels: tsan posix
#include "mrvd/platform/console_events.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Collects the id of the thread behind each handler call. The watcher's thread writes while the
// test's thread waits, so threads is accessed under lock.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::thread::id> threads;

  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> l(lock);
    // The count is tested before sleeping, so a call that came before the wait is not missed.
    // After 10 seconds the result is false rather than a hang.
    return changed.wait_for(l, std::chrono::seconds(10), [&] { return threads.size() >= n; });
  }
};

TEST(ConsoleEvents, EachSignalRunsTheHandlerOnceOnTheWatcherThread) {
  // Declared outside the block so that it outlives the watcher, whose handler refers to it.
  Seen seen;
  {
    auto watcher = mrvd::watch_console_events([&] {
      std::lock_guard<std::mutex> l(seen.lock);
      seen.threads.push_back(std::this_thread::get_id());
      seen.changed.notify_all();
    });
    ASSERT_TRUE(watcher.has_value()) << watcher.error().message();
    int n = 0;
    for (const int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
      ASSERT_EQ(::raise(sig), 0);
      // Waiting for each signal's call before raising the next ties a failure to one signal.
      ASSERT_TRUE(seen.wait_for(static_cast<std::size_t>(++n))) << "signal " << sig;
    }
    std::lock_guard<std::mutex> l(seen.lock);
    EXPECT_EQ(seen.threads.size(), 4u);
    for (const auto& id : seen.threads) {
      EXPECT_NE(id, std::this_thread::get_id());
      EXPECT_EQ(id, seen.threads.front());
    }
  }
  // Dropped: the previous (default) dispositions are back.
  struct sigaction current {};
  // A null new action only reads the current disposition.
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(ConsoleEvents, OnlyOneWatcherAtATime) {
  auto first = mrvd::watch_console_events([] {});
  ASSERT_TRUE(first.has_value());
  auto second = mrvd::watch_console_events([] {});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "a console-event watcher is already installed");
  // Drops the first watcher while its variable stays in scope, which must make room for the third.
  first->reset();
  auto third = mrvd::watch_console_events([] {});
  EXPECT_TRUE(third.has_value());
}

}  // namespace
