/*
 * Lets a test choose the engine state that the API reports and check which requests reached the
 * lanes. The API thread reads snapshots and sets the pause flag while the test thread changes
 * statuses or reads the records; one mutex guards the statuses, the flag and the call history, and
 * the counters are atomic. RunningApi binds the address first and then passes the listener and the
 * lanes to the thread, so `local` is ready for clients once it is constructed. A hold time has to
 * be set before requests start, because that field has no lock.
 */
#pragma once

// A LaneControl that serves set snapshots and records what the API asks of it,
// and a helper that runs the real API thread over it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mrvd/app/api_lanes.hpp"
#include "mrvd/app/api_server.hpp"
#include "mrvd/app/version.hpp"

namespace mrvd::testing {

class FakeLanes final : public LaneControl {
 public:
  explicit FakeLanes(std::vector<EngineStatus> statuses) : statuses_(std::move(statuses)) {}

  std::vector<EngineStatus> lane_statuses() override {
    // Counts the calls now inside this function and raises the maximum to match. Calls one after
    // another leave it at 1; two that overlap make it 2.
    const int now = ++active_;
    int seen = max_active_.load();
    // A failed exchange reloads `seen`, so the loop ends once this value is stored or another
    // thread has stored one at least as large.
    while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
    }
    // Sleeps before taking the mutex, so the setters stay usable during the hold and overlapping
    // calls show up in the maximum.
    if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
    ++snapshots_;
    std::vector<EngineStatus> copy;
    {
      std::lock_guard lock(mutex_);
      copy = statuses_;
      for (auto& s : copy) {
        // Changes the copy, not statuses_, so a resume brings back whatever pause reason the test
        // had set.
        if (paused_) s.pause_reason = PauseReason::ByRequest;
      }
    }
    --active_;
    return copy;
  }

  void set_paused_by_request(bool paused) override {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    // Repeated requests are recorded too, in order, so a test can tell one pause from two.
    pause_calls_.push_back(paused);
  }

  void set_statuses(std::vector<EngineStatus> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  std::vector<bool> pause_calls() {
    std::lock_guard lock(mutex_);
    return pause_calls_;
  }
  int snapshots() const { return snapshots_.load(); }
  int max_active() const { return max_active_.load(); }
  // Makes every snapshot take this long, to show requests never overlap.
  void hold_each_snapshot(std::chrono::milliseconds hold) { hold_ = hold; }

 private:
  std::mutex mutex_;
  std::vector<EngineStatus> statuses_;
  bool paused_ = false;
  std::vector<bool> pause_calls_;
  std::atomic<int> snapshots_{0};
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
  std::chrono::milliseconds hold_{0};
};

inline EngineStatus cpu_lane() {
  EngineStatus s;
  s.threads = 8;
  s.hashes_per_second = 1234;
  s.total_hashes = 98765;
  s.blocks_found = 2;
  s.algorithm = 2;
  s.temperature = 65.3F;
  return s;
}

inline EngineStatus gpu_lane() {
  EngineStatus s;
  s.lane_name = "Example GPU";
  s.threads = 1;
  s.hashes_per_second = 5000000;
  s.total_hashes = 7;
  s.blocks_found = 3;
  s.algorithm = 3;
  return s;
}

// The real API thread on `address` over `lanes`, stopped when this is dropped.
struct RunningApi {
  RunningApi(const std::string& address, std::shared_ptr<LaneControl> lanes, std::optional<std::string> token,
             std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    const auto configured = SocketAddress::parse(address);
    EXPECT_TRUE(configured.has_value()) << address;
    auto listener = bind_status_api(*configured);
    EXPECT_TRUE(listener.has_value()) << (listener ? "" : listener.error().message());
    // Read before the listener is moved away below. With port 0 in `address`, this holds the port
    // clients must use.
    local = listener->local_address;
    handle.emplace(spawn_status_api_thread(std::move(*listener), ApiSettings{std::move(token), *configured},
                                           std::move(lanes),
                                           ApiInfo{std::string(program_version), "regtest", started}));
  }

  SocketAddress local;
  std::optional<ApiHandle> handle;
};

}  // namespace mrvd::testing
