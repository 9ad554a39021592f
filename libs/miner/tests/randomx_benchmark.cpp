// ctest-labels: tsan
#include "mrvd/miner/randomx_benchmark.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/testing/fake_sensors.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::RandomxMode;

// A stand-in for the RandomX library that records what the benchmark asks of
// it. Machines are numbered in creation order; `failing_vms` lists the
// creation numbers that get no machine.
struct Library {
  // Guards what the machine functions touch, since the benchmark's threads call them at once: the
  // attempt and machine counters, vm_flags and inputs. The cache and dataset functions don't take
  // it.
  std::mutex mutex;
  bool cache_fails = false;
  bool dataset_fails = false;
  bool large_pages_refused = false;
  std::vector<int> failing_vms;
  std::vector<std::uint8_t> key;
  int datasets_allocated = 0;
  int huge_page_advice = 0;
  int caches_released = 0;
  int datasets_released = 0;
  // Counts successes only, while vm_attempts counts refused calls too: three attempts with one
  // refusal leave 2 here.
  int vms_created = 0;
  int vms_destroyed = 0;
  int vm_attempts = 0;
  std::vector<mrvd::RandomxFlags> vm_flags;
  // Holds one entry per hash, in the order the machine computed them. A machine that never hashed
  // has no key at all.
  std::map<int, std::vector<std::vector<std::uint8_t>>> inputs;  // by machine
};

// The functions of the fake table capture nothing and find their Library here, so it must be set
// before a run and stay valid until the run has returned.
Library* lib = nullptr;

// Only the addresses of these markers matter: they serve as non-null handles for the cache, the
// dataset and the machines. The array allows 256 creation attempts per Library.
char cache_marker;
char dataset_marker;
std::array<char, 256> vm_markers;

mrvd::RandomxApi fake_api() {
  return {
      .get_flags = [] { return mrvd::RANDOMX_FLAG_JIT | mrvd::RANDOMX_FLAG_HARD_AES; },
      .alloc_cache = [](mrvd::RandomxFlags) -> randomx_cache* {
        return lib->cache_fails ? nullptr : reinterpret_cast<randomx_cache*>(&cache_marker);
      },
      .init_cache =
          [](randomx_cache*, const void* key, std::size_t size) {
            const auto* bytes = static_cast<const std::uint8_t*>(key);
            // Copied so that the test can compare the key after the run.
            lib->key.assign(bytes, bytes + size);
          },
      .release_cache = [](randomx_cache*) { ++lib->caches_released; },
      .alloc_dataset = [](mrvd::RandomxFlags flags) -> randomx_dataset* {
        // A refusal of large pages only hits requests that carry the flag, so a second request
        // without it succeeds. That is how a dataset on plain pages comes about.
        if (lib->dataset_fails ||
            (lib->large_pages_refused && (flags & mrvd::RANDOMX_FLAG_LARGE_PAGES) != 0)) {
          return nullptr;
        }
        ++lib->datasets_allocated;
        return reinterpret_cast<randomx_dataset*>(&dataset_marker);
      },
      .dataset_item_count = []() -> std::uint64_t { return 64; },
      .init_dataset = [](randomx_dataset*, randomx_cache*, std::uint64_t, std::uint64_t) {},
      .release_dataset = [](randomx_dataset*) { ++lib->datasets_released; },
      .dataset_memory = [](randomx_dataset*) -> void* { return &dataset_marker; },
      .create_vm = [](mrvd::RandomxFlags flags, randomx_cache*, randomx_dataset*) -> randomx_vm* {
        std::lock_guard lock(lib->mutex);
        // Taken under the lock and advanced for refused calls too. With failing_vms = {1} the
        // second call fails, whichever thread makes it, and the machine after it is number 2.
        const int attempt = lib->vm_attempts++;
        lib->vm_flags.push_back(flags);
        for (int f : lib->failing_vms) {
          if (f == attempt) {
            return nullptr;
          }
        }
        ++lib->vms_created;
        return reinterpret_cast<randomx_vm*>(&vm_markers.at(static_cast<std::size_t>(attempt)));
      },
      .destroy_vm =
          [](randomx_vm*) {
            std::lock_guard lock(lib->mutex);
            ++lib->vms_destroyed;
          },
      .calculate_hash =
          [](randomx_vm* vm, const void* input, std::size_t size, void* output) {
            // The handle is an address inside vm_markers, so its distance from the start is the
            // machine's number: &vm_markers[3] gives 3.
            const int machine = static_cast<int>(reinterpret_cast<char*>(vm) - vm_markers.data());
            const auto* bytes = static_cast<const std::uint8_t*>(input);
            // The output is the caller's own 32-byte buffer, so it is filled before the lock is
            // taken.
            std::memset(output, 0, 32);
            std::lock_guard lock(lib->mutex);
            lib->inputs[machine].emplace_back(bytes, bytes + size);
          },
      .start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); },
      .advise_huge_pages =
          [](void*, std::size_t) {
            ++lib->huge_page_advice;
            return true;
          },
  };
}

// Reads eight bytes with the lowest first, so 4, 0, 0, 0, 0, 0, 0, 0 gives 4. Reading past the end
// throws.
std::uint64_t le64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    value |= static_cast<std::uint64_t>(bytes.at(at + b)) << (8 * b);
  }
  return value;
}

class RandomxBenchmarkFake : public ::testing::Test {
 protected:
  void SetUp() override { lib = &library_; }
  void TearDown() override { lib = nullptr; }

  // Runs for 10 ms against the fake table. The memory argument is what the fake sensors report,
  // with nullopt for a reading that isn't available.
  std::expected<mrvd::RandomxBenchmark, std::string> run(std::uint64_t threads, bool fast, bool large_pages,
                                                         std::optional<std::uint64_t> memory) {
    mrvd::testing::FakeSensors sensors({.memory = memory});
    return mrvd::randomx_benchmark(threads, 10ms, fast, large_pages, sensors, api_);
  }

  Library library_;
  mrvd::RandomxApi api_ = fake_api();
};

TEST(RandomxBenchmarkInputs, KeyIsSha256OfTheBenchmarkText) {
  EXPECT_EQ(mrvd::to_hex(mrvd::randomx_benchmark_key().span()),
            "0eeecc16cd962694b3f5a56ba3c49205768e2f2f81de708cba55a3837090637d");
}

TEST(RandomxBenchmarkInputs, InputIsTheMainNetworkGenesisHeader) {
  const auto input = mrvd::randomx_benchmark_input();
  // The nonce fills bytes 177 to 184 and the last field is 32 bytes long: 185 + 32 = 217.
  ASSERT_EQ(input.size(), 217U);
  EXPECT_EQ(input, mrvd::randomx_benchmark_input());
  EXPECT_EQ(std::vector<std::uint8_t>(input.begin(), input.begin() + 4),
            (std::vector<std::uint8_t>{4, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(input.begin() + 4, input.begin() + 36),
            std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(le64(input, 164), 1791849600U);               // time
  // The field is four bytes wide but le64 reads eight; the mask drops the algorithm byte and the
  // first three bytes of the nonce.
  EXPECT_EQ(le64(input, 172) & 0xFFFFFFFF, 0x1d00ffffU);  // bits
  EXPECT_EQ(input[176], 0);                               // sha256d
  EXPECT_EQ(le64(input, 177), 13911304134U);              // the main network's nonce
  EXPECT_EQ(std::vector<std::uint8_t>(input.begin() + 185, input.end()), std::vector<std::uint8_t>(32, 0));
}

TEST_F(RandomxBenchmarkFake, PreparesTheKeyAndHashesTheGenesisHeaderWithNonces) {
  const auto result = run(4, false, true, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto key = mrvd::randomx_benchmark_key();
  EXPECT_EQ(library_.key, std::vector<std::uint8_t>(key.bytes.begin(), key.bytes.end()));
  EXPECT_EQ(library_.vms_created, 4);
  // How many threads got to hash within the run depends on scheduling; what
  // each one hashed does not.
  const auto genesis = mrvd::randomx_benchmark_input();
  std::vector<std::uint64_t> first_nonces;
  for (const auto& [machine, inputs] : library_.inputs) {
    ASSERT_FALSE(inputs.empty());
    // A thread hashes in batches of 32 and finishes the one it has begun, so the count is always a
    // multiple of 32.
    EXPECT_EQ(inputs.size() % 32, 0U);
    // Taken from the input rather than from the machine's number, because machines are numbered in
    // the order they were created, which need not be the order of the threads.
    first_nonces.push_back(le64(inputs[0], 177));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      auto expected = genesis;
      // Each thread steps by the thread count: one that starts at 2 hashes nonces 2, 6, 10 and so
      // on.
      const std::uint64_t nonce = first_nonces.back() + 4 * k;
      for (std::size_t b = 0; b < 8; ++b) {
        expected[177 + b] = static_cast<std::uint8_t>(nonce >> (8 * b));
      }
      ASSERT_EQ(inputs[k], expected) << "machine " << machine << " hash " << k;
    }
  }
  std::sort(first_nonces.begin(), first_nonces.end());
  // Distinct starts below 4 with a step of 4 mean that no two threads ever hash the same nonce.
  EXPECT_TRUE(std::adjacent_find(first_nonces.begin(), first_nonces.end()) == first_nonces.end());
  for (auto nonce : first_nonces) {
    EXPECT_LT(nonce, 4U);
  }
  // Every machine and the cache are gone when it returns.
  EXPECT_EQ(library_.vms_destroyed, 4);
  EXPECT_EQ(library_.caches_released, 1);
}

TEST_F(RandomxBenchmarkFake, ModeAndQualifierFollowThePreparation) {
  struct Case {
    const char* what;
    bool fast;
    bool large_pages;
    std::optional<std::uint64_t> memory;
    bool dataset_fails = false;
    bool large_pages_refused = false;
    RandomxMode mode;
    // Its meaning depends on the mode. In fast mode it says that the dataset has large pages; in
    // low-memory mode it says that fast mode was wanted but couldn't be had.
    bool qualifier;
    int datasets;
    int advice = 0;  // transparent huge pages asked for on a plain dataset
  };
  // The threshold is 2,986,344,448 bytes, or 2848 MiB: that much reported memory is enough for
  // fast mode and one byte less isn't. An unknown amount doesn't stand in the way of fast mode.
  const Case cases[] = {
      {.what = "fast not allowed",
       .fast = false,
       .large_pages = true,
       .memory = std::nullopt,
       .mode = RandomxMode::LowMemory,
       .qualifier = false,
       .datasets = 0},
      {.what = "one byte short of the threshold",
       .fast = true,
       .large_pages = true,
       .memory = 2'986'344'447ULL,
       .mode = RandomxMode::LowMemory,
       .qualifier = true,
       .datasets = 0},
      {.what = "dataset refused",
       .fast = true,
       .large_pages = true,
       .memory = std::nullopt,
       .dataset_fails = true,
       .mode = RandomxMode::LowMemory,
       .qualifier = true,
       .datasets = 0},
      {.what = "fast with large pages",
       .fast = true,
       .large_pages = true,
       .memory = 2'986'344'448ULL,
       .mode = RandomxMode::Fast,
       .qualifier = true,
       .datasets = 1},
      // The qualifier is the library's large-page flag, advice or not.
      {.what = "large pages refused",
       .fast = true,
       .large_pages = true,
       .memory = std::nullopt,
       .large_pages_refused = true,
       .mode = RandomxMode::Fast,
       .qualifier = false,
       .datasets = 1,
       .advice = 1},
      {.what = "fast without large pages",
       .fast = true,
       .large_pages = false,
       .memory = std::nullopt,
       .mode = RandomxMode::Fast,
       .qualifier = false,
       .datasets = 1},
  };
  for (const auto& c : cases) {
    // A fresh Library per case starts the counters at zero. It takes the place of the fixture's
    // own, which stays unused in this test.
    Library library;
    lib = &library;
    library.dataset_fails = c.dataset_fails;
    library.large_pages_refused = c.large_pages_refused;
    const auto result = run(2, c.fast, c.large_pages, c.memory);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    EXPECT_EQ(result->randomx_mode, c.mode) << c.what;
    EXPECT_EQ(result->randomx_qualifier, c.qualifier) << c.what;
    EXPECT_EQ(library.datasets_allocated, c.datasets) << c.what;
    // Whatever was allocated must be released by the time the run returns, and a refused dataset
    // must not be released.
    EXPECT_EQ(library.datasets_released, c.datasets) << c.what;
    // Advice is asked for only when large pages were wanted and refused, not when the caller
    // turned them off.
    EXPECT_EQ(library.huge_page_advice, c.advice) << c.what;
    EXPECT_EQ(library.vms_created, 2) << c.what;
    const bool full = c.mode == RandomxMode::Fast;
    for (auto flags : library.vm_flags) {
      // The flag must agree with the mode on every machine, since it decides whether a machine
      // works from the dataset or from the cache.
      EXPECT_EQ((flags & mrvd::RANDOMX_FLAG_FULL_MEM) != 0, full) << c.what;
    }
  }
}

// Zero is treated as one thread, which gets machine 0 and starts at nonce 0.
TEST_F(RandomxBenchmarkFake, ZeroThreadsMakesOneMachine) {
  ASSERT_TRUE(run(0, false, true, std::nullopt).has_value());
  EXPECT_EQ(library_.vms_created, 1);
  for (const auto& [machine, inputs] : library_.inputs) {
    EXPECT_EQ(machine, 0);
    EXPECT_EQ(le64(inputs.at(0), 177), 0U);
  }
}

TEST_F(RandomxBenchmarkFake, ThreadWhoseMachineFailsCountsNothing) {
  // Refuses the second creation call; which thread that hits depends on scheduling, so only the
  // totals and the machine's number are checked.
  library_.failing_vms = {1};
  const auto result = run(3, false, true, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(library_.vm_attempts, 3);
  EXPECT_EQ(library_.vms_created, 2);
  EXPECT_EQ(library_.vms_destroyed, 2);
  EXPECT_EQ(library_.inputs.count(1), 0U);
}

// Losing all machines still gives a result, with the mode that was prepared and a rate of zero,
// rather than an error.
TEST_F(RandomxBenchmarkFake, NoMachineAtAllIsStillASuccessAtRateZero) {
  library_.failing_vms = {0, 1};
  const auto result = run(2, false, true, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->hashes_per_second, 0U);
  EXPECT_EQ(result->randomx_mode, RandomxMode::LowMemory);
}

TEST_F(RandomxBenchmarkFake, CacheFailureIsTheError) {
  // Unlike a refused dataset, which falls back to low-memory mode, a missing cache ends the run
  // before any machine is asked for.
  library_.cache_fails = true;
  const auto result = run(2, true, true, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "RandomX: the cache couldn't be allocated");
  EXPECT_EQ(library_.vm_attempts, 0);
}

}  // namespace
