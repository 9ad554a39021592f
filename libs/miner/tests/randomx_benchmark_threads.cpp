// ctest-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "mrvd/miner/randomx_benchmark.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::BenchmarkHasher;
using mrvd::BenchmarkMachineMaker;

// The nonce sits in bytes 177 to 184, lowest byte first: 5 in byte 177 and 1 in byte 178 give 5 +
// 256 = 261. There is no length check, so the input must have at least 185 bytes.
std::uint64_t nonce_at(std::span<const std::uint8_t> input) {
  std::uint64_t nonce = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    nonce |= static_cast<std::uint64_t>(input[177 + b]) << (8 * b);
  }
  return nonce;
}

// Machines that record what each thread hashed; thread indexes in `failing`
// get no machine.
class RecordingMachines {
 public:
  // `threads` must cover the thread indexes of the run, since the hashers index the per-thread
  // lists with them. Each input counts as unchanged until a hash proves otherwise.
  RecordingMachines(std::size_t threads, std::vector<std::uint64_t> failing = {})
      : nonces_(threads), inputs_ok_(threads, true), failing_(std::move(failing)) {}

  // Call this before the run: it takes no lock, while the hashers compare their bytes with
  // `input_`.
  void set_input(std::vector<std::uint8_t> input) { input_ = std::move(input); }

  // The maker and the hashers it returns hold `this`, so the object must outlive the run.
  BenchmarkMachineMaker maker() {
    return [this](std::uint64_t index) -> std::optional<BenchmarkHasher> {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the check for failure, so `made()` also lists indexes that then get no
        // machine.
        made_.push_back(index);
      }
      for (auto f : failing_) {
        if (f == index) {
          return std::nullopt;
        }
      }
      return [this, index](std::span<const std::uint8_t> bytes) {
        {
          std::lock_guard lock(mutex_);
          nonces_.at(index).push_back(nonce_at(bytes));
          bool same = bytes.size() == input_.size();
          for (std::size_t i = 0; same && i < bytes.size(); ++i) {
            // The nonce bytes may differ from the original, all others must match; the loop stops
            // at the first mismatch.
            same = (i >= 177 && i < 185) || bytes[i] == input_[i];
          }
          if (!same) {
            inputs_ok_[index] = false;
          }
        }
        // Notifying after the lock is released loses no wakeup, because the nonce was added under
        // the same mutex that the waiting predicate holds.
        hashed_.notify_all();
      };
    };
  }

  // Waits until every thread with a machine has hashed, so that what the
  // tests look at never depends on how fast the threads got going.
  std::function<void()> until_each_hashed() {
    // There is no time limit here. A thread that will never hash has to be named in `failing_`, or
    // its empty list keeps the wait going for good.
    return [this] {
      std::unique_lock lock(mutex_);
      hashed_.wait(lock, [this] {
        for (std::uint64_t i = 0; i < nonces_.size(); ++i) {
          const bool fails = std::find(failing_.begin(), failing_.end(), i) != failing_.end();
          if (!fails && nonces_[i].empty()) {
            return false;
          }
        }
        return true;
      });
    };
  }

  // Read once the run has ended.
  const std::vector<std::vector<std::uint64_t>>& nonces() const { return nonces_; }
  bool inputs_ok(std::size_t i) const { return inputs_ok_[i]; }
  // Returns a copy taken under the lock, in the order in which the threads asked for their
  // machines.
  std::vector<std::uint64_t> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  // Reads the lists without the lock, so it is valid only after the run's threads have ended.
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const auto& n : nonces_) {
      sum += n.size();
    }
    return sum;
  }

 private:
  std::vector<std::vector<std::uint64_t>> nonces_;
  // `std::vector<bool>` packs its flags into shared words, so even writes to different indexes
  // must hold the mutex.
  std::vector<bool> inputs_ok_;
  std::vector<std::uint64_t> failing_;
  std::vector<std::uint8_t> input_;
  mutable std::mutex mutex_;
  std::condition_variable hashed_;
  std::vector<std::uint64_t> made_;
};

// The bytes wrap at 256: byte 36 is 253 and byte 37 is 260 - 256 = 4. The nonce field starts out
// non-zero too (byte 177 is 216), so a run that failed to overwrite it would show up as a wrong
// first nonce.
std::vector<std::uint8_t> patterned_input() {
  std::vector<std::uint8_t> input(217);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return input;
}

TEST(BenchmarkThreads, EachThreadStepsItsNonceByTheThreadCount) {
  RecordingMachines machines(4);
  const auto input = patterned_input();
  machines.set_input(input);
  const auto count = mrvd::run_benchmark_threads(machines.maker(), input, 4, machines.until_each_hashed());
  ASSERT_TRUE(count.has_value()) << count.error();
  for (std::uint64_t t = 0; t < 4; ++t) {
    const auto& seen = machines.nonces()[t];
    ASSERT_FALSE(seen.empty()) << "thread " << t;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      // With four threads, thread 3 must see 3, 7, 11 and so on. The steps interleave, so no nonce
      // is hashed by two threads and none is skipped within a thread.
      ASSERT_EQ(seen[k], t + 4 * k) << "thread " << t << " hash " << k;
    }
    EXPECT_TRUE(machines.inputs_ok(t)) << "thread " << t << " changed bytes outside the nonce";
  }
  // Index 2 exists only because a thread that starts hashing finishes a whole group of 32, which
  // the next test checks.
  EXPECT_EQ(machines.nonces()[0][2], 8U);
  EXPECT_EQ(machines.nonces()[3][2], 11U);
}

TEST(BenchmarkThreads, CountsEveryFinishedGroupOf32) {
  RecordingMachines machines(3);
  const auto input = patterned_input();
  machines.set_input(input);
  const auto count = mrvd::run_benchmark_threads(machines.maker(), input, 3, machines.until_each_hashed());
  ASSERT_TRUE(count.has_value());
  // The count reported must agree with the hashes the machines saw themselves, so a group left out
  // or counted twice fails here.
  EXPECT_EQ(count->hashes, machines.total());
  for (const auto& seen : machines.nonces()) {
    EXPECT_EQ(seen.size() % 32, 0U);
  }
}

TEST(BenchmarkThreads, ZeroThreadsRunsOne) {
  RecordingMachines machines(1);
  const auto input = patterned_input();
  machines.set_input(input);
  ASSERT_TRUE(
      mrvd::run_benchmark_threads(machines.maker(), input, 0, machines.until_each_hashed()).has_value());
  // Exactly one machine is asked for, with index 0, so zero is raised to one thread instead of
  // giving an empty run.
  EXPECT_EQ(machines.made(), std::vector<std::uint64_t>{0});
}

TEST(BenchmarkThreads, ThreadWithoutAMachineCountsNothing) {
  // Index 1 is refused a machine; the other two must go on hashing, and their counts alone make up
  // the result.
  RecordingMachines machines(3, {1});
  const auto input = patterned_input();
  machines.set_input(input);
  const auto count = mrvd::run_benchmark_threads(machines.maker(), input, 3, machines.until_each_hashed());
  ASSERT_TRUE(count.has_value());
  EXPECT_TRUE(machines.nonces()[1].empty());
  EXPECT_EQ(count->hashes, machines.nonces()[0].size() + machines.nonces()[2].size());
}

TEST(BenchmarkThreads, NoMachineAtAllStillSucceedsWithNothingCounted) {
  RecordingMachines machines(2, {0, 1});
  const auto input = patterned_input();
  machines.set_input(input);
  // Both indexes are in `failing_`, so the wait's condition holds at once and the run can end
  // without a single hash.
  const auto count = mrvd::run_benchmark_threads(machines.maker(), input, 2, machines.until_each_hashed());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->hashes, 0U);
}

TEST(BenchmarkThreads, AThreadWhoseMachineRunsOutOfMemoryCountsNothing) {
  RecordingMachines machines(2, {1});
  const auto input = patterned_input();
  machines.set_input(input);
  const BenchmarkMachineMaker recording = machines.maker();
  const BenchmarkMachineMaker maker = [&](std::uint64_t index) -> std::optional<BenchmarkHasher> {
    if (index == 1) throw std::bad_alloc();
    return recording(index);
  };
  const auto count = mrvd::run_benchmark_threads(maker, input, 2, machines.until_each_hashed());
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_TRUE(machines.nonces()[1].empty());
  EXPECT_EQ(count->hashes, machines.nonces()[0].size());
}

TEST(BenchmarkThreads, ElapsedTimeLastsUntilEveryThreadHasEnded) {
  // A machine that takes a while to make keeps its thread running well past
  // the end of the wait; the time counted must include it.
  const BenchmarkMachineMaker slow_maker = [](std::uint64_t) -> std::optional<BenchmarkHasher> {
    std::this_thread::sleep_for(50ms);
    return [](std::span<const std::uint8_t>) {};
  };
  // The wait returns at once, so the 50 ms can only come from the threads still making their
  // machines.
  const auto count = mrvd::run_benchmark_threads(slow_maker, patterned_input(), 2, [] {});
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_GE(count->elapsed, 50ms);
  EXPECT_EQ(count->hashes % 32, 0U);
}

// A thread that cannot be started ends the program, as it does for solo.
TEST(BenchmarkThreads, ThreadsThatCannotAllBeStartedEndTheProgram) {
  // The threadsafe style runs the test binary anew for the death statement, so the child doesn't
  // inherit a process that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingMachines machines(1);
        static_cast<void>(mrvd::run_benchmark_threads(machines.maker(), patterned_input(),
                                                      std::numeric_limits<std::uint64_t>::max(), [] {}));
      },
      ::testing::ExitedWithCode(2), "^error: failed to spawn thread\n$");
}

// The rate is hashes * 1000 / milliseconds, rounded down: 7 hashes in 3 ms give 7000 / 3 = 2333. A
// quotient over 64 bits becomes the maximum, but an oversized product alone must not: the maximum
// over 2000 ms is still exactly half of it.
TEST(BenchmarkRate, ScalesToPerSecondTruncatingAndSaturating) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t hashes;
    std::chrono::milliseconds elapsed;
    std::uint64_t rate;
  };
  const Case cases[] = {
      {0, 5000ms, 0},
      {5'000'000, 10'000ms, 500'000},
      {7, 3ms, 2333},
      {32, 0ms, 32'000},  // under a millisecond counts as one
      {max, 1000ms, max},
      {max, 1ms, max},
      {max / 1000 + 1, 1ms, max},
      {max, 2000ms, max / 2},  // needs more than 64 bits in between
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mrvd::benchmark_rate(c.hashes, c.elapsed), c.rate) << c.hashes << " / " << c.elapsed.count();
  }
}

}  // namespace
