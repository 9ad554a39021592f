/*
 * Lets tests drive time, work, GPU answers and hashing by hand, then read back what the engine
 * asked for. Templates, submit results and GPU searches are answered from a queue of one-off
 * replies first, and from a standing default once it is empty. The clock, source and lane copy
 * their hooks under their lock and run them after releasing it, so a hook may call back into the
 * same fake. A source given a clock stamps its calls with that clock's time. The RandomX fake
 * keeps its state in static members shared by the whole process, so tests have to reset it between
 * uses.
 */
#pragma once

// Scripted stand-ins for the engine's clock, work source, sensors, GPU lane
// and the RandomX library, shared by the engine's tests.

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/consensus/sha256.hpp"
#include "mrvd/consensus/transaction.hpp"
#include "mrvd/miner/clock.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/pow_algos/randomx_api.hpp"
#include "mrvd/testing/fake_sensors.hpp"

namespace mrvd::fakes {

using namespace std::chrono_literals;

// Time moves only when a test advances it or someone sleeps.
class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    const std::lock_guard lock(lock_);
    return now_;
  }
  // Returns at once: the sleep is recorded and the time moved forward in one locked step, so the
  // hook already sees the later time.
  void sleep_for(Duration duration) override {
    std::function<void()> hook;
    {
      const std::lock_guard lock(lock_);
      sleeps_.push_back(duration);
      now_ += duration;
      hook = on_sleep;
    }
    // Called without the lock because the hook may itself use now() or advance(), which would
    // deadlock on this non-recursive mutex.
    if (hook) hook();
  }
  // Runs after every sleep (set it before any thread uses the clock).
  std::function<void()> on_sleep;
  void advance(Duration duration) {
    const std::lock_guard lock(lock_);
    now_ += duration;
  }
  // Milliseconds since the clock's start.
  std::int64_t ms() {
    const std::lock_guard lock(lock_);
    // The cast truncates, so 1999 microseconds after the start still read as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  std::vector<Duration> sleeps() {
    const std::lock_guard lock(lock_);
    return sleeps_;
  }
  // Forgets the recorded sleeps but leaves the time where it is.
  void clear_sleeps() {
    const std::lock_guard lock(lock_);
    sleeps_.clear();
  }
  TimePoint start() const { return start_; }

 private:
  std::mutex lock_;
  // Starting well past the epoch leaves room for time points before the start. This member must
  // stay declared ahead of `now_`, which is initialised from it.
  const TimePoint start_ = TimePoint{} + std::chrono::hours(1000);
  TimePoint now_ = start_;
  std::vector<Duration> sleeps_;
};

// The default bits give a target of 0x7fffff shifted left by 8 * (0x20 - 3) bits, about half of
// all 256-bit values, so roughly every second hash wins. Bits of 0x03000001 give a target of 1,
// which is practically never met. `tag` and `lock_time` let a test tell otherwise equal blocks
// apart, by header or by coinbase.
inline Block make_block(std::uint8_t algorithm, std::uint32_t bits = 0x207fffff, std::uint8_t tag = 0,
                        std::uint32_t lock_time = 1) {
  Block block;
  block.header.version = 1;
  // The same hash as FakeSource's default best block, so a template is current until a test calls
  // set_best.
  block.header.prev_hash.bytes[0] = 0xAB;
  // The root carries the tag directly and is not computed from the transactions.
  block.header.commitment_root.bytes[0] = tag;
  block.header.time = 1791849600;
  block.header.bits = bits;
  block.header.algorithm = static_cast<PowAlgorithm>(algorithm);
  if (algorithm == 2) block.header.mix_or_seed.bytes[0] = 0x5E;
  Transaction coinbase;
  coinbase.version = 1;
  coinbase.lock_time = lock_time;
  coinbase.outputs.push_back(TxOutput{});
  block.transactions.push_back(coinbase);
  return block;
}

// Replies and records share one lock, because engine threads and the test use them at the same
// time. While threads are running, go through the setters and the copying getters, not the public
// fields.
class FakeSource final : public WorkSource {
 public:
  std::expected<Hash256, NodeError> best_block_hash() override {
    const std::lock_guard lock(lock_);
    // Without a clock the call is still recorded, with time 0, so the length of the list remains a
    // call count. Reading the time takes the clock's lock inside this one; the clock never runs
    // its hook while locked, so the order cannot turn round.
    best_calls.push_back(clock ? clock->ms() : 0);
    return best;
  }
  std::expected<std::optional<std::uint64_t>, NodeError> tip_height() override {
    const std::lock_guard lock(lock_);
    ++tip_calls;
    return tip;
  }
  std::expected<Block, NodeError> block_template(const AddressPayload& payout,
                                                 std::uint8_t algorithm) override {
    const std::lock_guard lock(lock_);
    template_calls.push_back(clock ? clock->ms() : 0);
    asked_payout = payout;
    asked_algorithm = algorithm;
    // Queued templates, errors included, are used once each and in order; after that `work` is
    // handed out again and again.
    if (!templates.empty()) {
      auto next = std::move(templates.front());
      templates.pop_front();
      return next;
    }
    return work;
  }
  std::expected<void, NodeError> submit_block(const Block& block) override {
    std::function<void()> hook;
    std::expected<void, NodeError> result;
    {
      const std::lock_guard lock(lock_);
      // The block is recorded before its result is chosen, so refused submissions are listed too,
      // as are those whose hook throws. With nothing queued, the default result is success.
      submitted.push_back(block);
      if (!submit_results.empty()) {
        result = submit_results.front();
        submit_results.pop_front();
      }
      hook = on_submit;
    }
    if (hook) hook();
    return result;
  }
  std::optional<U256> target_override(const Block& /*block*/) override {
    const std::lock_guard lock(lock_);
    ++override_calls;
    return override_target;
  }
  std::uint64_t nonce_base() override {
    std::function<void()> hook;
    std::uint64_t value = 0;
    {
      const std::lock_guard lock(lock_);
      value = base;
      // Taking and clearing the hook in one step under the lock means that two threads cannot both
      // run it. The base was read first, so a hook that calls set_base changes only later calls.
      hook = std::exchange(on_nonce_base, nullptr);
    }
    if (hook) hook();
    return value;
  }

  void push_template(std::expected<Block, NodeError> next) {
    const std::lock_guard lock(lock_);
    templates.push_back(std::move(next));
  }
  void set_work(Block block) {
    const std::lock_guard lock(lock_);
    work = std::move(block);
  }
  void set_best(std::expected<Hash256, NodeError> hash) {
    const std::lock_guard lock(lock_);
    best = std::move(hash);
  }
  void set_base(std::uint64_t value) {
    const std::lock_guard lock(lock_);
    base = value;
  }
  void set_override(std::optional<U256> value) {
    const std::lock_guard lock(lock_);
    override_target = value;
  }
  std::vector<std::int64_t> template_times() {
    const std::lock_guard lock(lock_);
    return template_calls;
  }
  std::vector<std::int64_t> best_times() {
    const std::lock_guard lock(lock_);
    return best_calls;
  }
  std::vector<Block> submissions() {
    const std::lock_guard lock(lock_);
    return submitted;
  }

  // Not owned: the clock must outlive its use here, and has to be set before any thread calls the
  // source.
  FakeClock* clock = nullptr;
  std::mutex lock_;
  std::expected<Hash256, NodeError> best = Hash256{{0xAB}};
  // A successful reply that holds no height, which is different from a NodeError.
  std::expected<std::optional<std::uint64_t>, NodeError> tip = std::optional<std::uint64_t>();
  std::deque<std::expected<Block, NodeError>> templates;
  std::expected<Block, NodeError> work = make_block(0);
  std::deque<std::expected<void, NodeError>> submit_results;
  std::function<void()> on_submit;
  std::function<void()> on_nonce_base;  // runs once, at the next call
  std::optional<U256> override_target;
  std::uint64_t base = 0;
  std::vector<std::int64_t> template_calls;
  std::vector<std::int64_t> best_calls;
  int tip_calls = 0;
  int override_calls = 0;
  std::vector<Block> submitted;
  AddressPayload asked_payout;
  std::uint8_t asked_algorithm = 255;
};

using mrvd::testing::FakeSensors;

struct SearchCall {
  Hash256 header_hash;
  std::uint64_t height = 0;
  U256 target;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Searches are logged and answered without a device. `per_call` is read without the lock, so it
// must be set before the lane is in use.
class FakeLane final : public GpuLane {
 public:
  std::string name() override {
    ++name_calls;
    return "Fake GPU";
  }
  std::optional<float> temperature() override {
    const std::lock_guard lock(lock_);
    return lane_temperature;
  }
  std::uint64_t nonces_per_call() override { return per_call; }
  std::optional<std::uint64_t> device_memory() override {
    const std::lock_guard lock(lock_);
    ++memory_calls;
    return memory;
  }
  GpuSearchOutcome search(const Hash256& header_hash, std::uint64_t height, const U256& target,
                          std::uint64_t start_nonce, std::uint64_t count) override {
    std::function<GpuSearchOutcome(const SearchCall&)> answer;
    SearchCall call{header_hash, height, target, start_nonce, count};
    {
      const std::lock_guard lock(lock_);
      // Logged before an answer is picked, so every search shows in search_calls(), even while its
      // answer is still being worked out.
      calls.push_back(call);
      if (!outcomes.empty()) {
        auto outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
      }
      answer = answer_fn;
    }
    // Runs unlocked, so an answer that sleeps or blocks does not hold up the lane's other methods.
    if (answer) return answer(call);
    return GpuSearchOutcome{GpuSearchOutcome::NotFound{}};
  }
  void push(GpuSearchOutcome outcome) {
    const std::lock_guard lock(lock_);
    outcomes.push_back(std::move(outcome));
  }
  std::vector<SearchCall> search_calls() {
    const std::lock_guard lock(lock_);
    return calls;
  }

  // Atomic because name() counts its calls without taking the lock.
  std::atomic<int> name_calls{0};
  std::uint64_t per_call = 1000;
  std::mutex lock_;
  std::optional<float> lane_temperature;
  std::optional<std::uint64_t> memory;
  int memory_calls = 0;
  std::deque<GpuSearchOutcome> outcomes;
  std::function<GpuSearchOutcome(const SearchCall&)> answer_fn;
  std::vector<SearchCall> calls;
};

// A stand-in for the RandomX library: no memory, instant set-up, and a
// "hash" that is SHA-256d of the input, so tests can predict hits.
struct FakeRandomx {
  // `caches`, `datasets` and `vms` count what is alive now and fall on release. The two alloc
  // counters only grow and include attempts that failed.
  static inline std::atomic<int> caches{0};
  static inline std::atomic<int> cache_allocs{0};
  static inline std::atomic<int> dataset_allocs{0};
  static inline std::atomic<int> datasets{0};
  static inline std::atomic<int> vms{0};
  static inline std::atomic<bool> fail_cache{false};
  static inline std::atomic<bool> fail_dataset{false};
  static inline std::atomic<bool> fail_vm{false};
  static inline std::atomic<bool> grant_large_pages{false};
  static inline std::atomic<int> dataset_threads{0};
  // Runs inside every cache allocation (set it before any thread uses the library).
  static inline std::function<void()> on_alloc_cache;
  // The nonce (header bytes 177 to 184, little-endian) of every hashed input,
  // when recording is on.
  static inline std::atomic<bool> record_nonces{false};
  static inline std::mutex nonces_lock;
  static inline std::vector<std::uint64_t> nonces;

  // The live counts are deliberately left alone: zeroing them would hide objects that were never
  // released, and a late release would push them below zero.
  static void reset() {
    cache_allocs = 0;
    dataset_allocs = 0;
    dataset_threads = 0;
    on_alloc_cache = nullptr;
    record_nonces = false;
    {
      const std::lock_guard lock(nonces_lock);
      nonces.clear();
    }
    fail_cache = false;
    fail_dataset = false;
    fail_vm = false;
    grant_large_pages = false;
  }

  static const RandomxApi& api() {
    // All handles are the address of this one byte. They are never dereferenced, so being non-null
    // is all that counts.
    static char token;
    static const RandomxApi table{
        .get_flags = [] { return RANDOMX_FLAG_JIT; },
        .alloc_cache = [](RandomxFlags) -> randomx_cache* {
          ++cache_allocs;
          // The hook runs before the failure flag is read, so it can still make this very
          // allocation fail.
          if (on_alloc_cache) on_alloc_cache();
          if (fail_cache) return nullptr;
          ++caches;
          return reinterpret_cast<randomx_cache*>(&token);
        },
        .init_cache = [](randomx_cache*, const void*, std::size_t) {},
        .release_cache = [](randomx_cache*) { --caches; },
        .alloc_dataset = [](RandomxFlags flags) -> randomx_dataset* {
          ++dataset_allocs;
          if (fail_dataset) return nullptr;
          // Large pages are refused unless granted. A caller that then retries without the flag
          // leaves two attempts and one live dataset.
          if ((flags & RANDOMX_FLAG_LARGE_PAGES) != 0 && !grant_large_pages) return nullptr;
          ++datasets;
          return reinterpret_cast<randomx_dataset*>(&token);
        },
        .dataset_item_count = []() -> std::uint64_t { return 64; },
        .init_dataset = [](randomx_dataset*, randomx_cache*, std::uint64_t, std::uint64_t) {},
        .release_dataset = [](randomx_dataset*) { --datasets; },
        .dataset_memory = [](randomx_dataset*) -> void* { return nullptr; },
        .create_vm = [](RandomxFlags, randomx_cache*, randomx_dataset*) -> randomx_vm* {
          if (fail_vm) return nullptr;
          ++vms;
          return reinterpret_cast<randomx_vm*>(&token);
        },
        .destroy_vm = [](randomx_vm*) { --vms; },
        .calculate_hash =
            [](randomx_vm*, const void* input, std::size_t size, void* output) {
              // Inputs of another length are hashed but not recorded, since they are not whole
              // headers.
              if (record_nonces && size == kHeaderSize) {
                std::uint64_t nonce = 0;
                for (std::size_t i = 0; i < 8; ++i) {
                  // The lowest byte comes first, so bytes 2, 1 and six zeros read as 258. Widening
                  // to 64 bits before the shift is needed because shifts reach 56 bits, too far
                  // for an int.
                  nonce |= std::uint64_t{static_cast<const std::uint8_t*>(input)[kHeaderNonceOffset + i]}
                           << (8 * i);
                }
                const std::lock_guard lock(nonces_lock);
                nonces.push_back(nonce);
              }
              // The hash depends on the input alone, not on the cache, dataset or VM, so a test
              // can work out the same value itself. The output buffer must hold 32 bytes.
              const Hash256 hash =
                  sha256d(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(input), size));
              std::memcpy(output, hash.bytes.data(), 32);
            },
        .start_thread =
            [](std::function<void()> body) {
              // Starts a real thread, which the caller has to join; only the count is added.
              ++dataset_threads;
              return std::thread(std::move(body));
            },
        .advise_huge_pages = [](void*, std::size_t) { return false; },
    };
    return table;
  }
};

}  // namespace mrvd::fakes
