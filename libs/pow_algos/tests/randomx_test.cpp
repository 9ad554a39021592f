// ctest-labels: tsan
#include "mrvd/pow_algos/randomx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A stand-in for the library: every call is logged, and each allocation can
// be told to fail. Handles are addresses of these markers, never dereferenced.
char cache_marker;
// Separate objects have distinct addresses, so the three handles can never be equal.
char dataset_marker;
char vm_marker;
// What the fake dataset's memory call hands out: its address only is used.
char dataset_memory_marker;

// The wrapper can hold these and pass them back to the function table, but the real library must
// never receive them.
randomx_cache* const fake_cache = reinterpret_cast<randomx_cache*>(&cache_marker);
randomx_dataset* const fake_dataset = reinterpret_cast<randomx_dataset*>(&dataset_marker);
randomx_vm* const fake_vm = reinterpret_cast<randomx_vm*>(&vm_marker);

// What the fake get_flags reports. Tests build their expected flags on top of it, so an added or
// dropped flag shows up.
constexpr mrvd::RandomxFlags recommended = mrvd::RANDOMX_FLAG_HARD_AES | mrvd::RANDOMX_FLAG_JIT;
// At 64 bytes an item this is 2'181'038'016 bytes, the 2 GB named in the error text. Nothing of
// that size is allocated here.
constexpr std::uint64_t default_items = 34'078'719;

// The fake's whole state: what was called, and which calls should fail. It has to be reachable
// from functions that capture nothing, hence one global object that SetUp clears.
struct Library {
  // Guards calls and ranges, which the dataset threads append to at the same time.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<mrvd::RandomxFlags> alloc_dataset_flags;
  std::vector<mrvd::RandomxFlags> create_vm_flags;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  // How many of the next allocations return null. Each call takes one off, and zero or below means
  // success.
  int cache_allocs_to_fail = 0;
  int dataset_allocs_to_fail = 0;
  int vms_to_fail = 0;
  int threads_before_failure = -1;  // -1: every thread starts
  // Dataset threads read this without the lock, so it must be set before they start.
  bool init_throws = false;
  int threads_started = 0;
  void* dataset_memory = &dataset_memory_marker;
  std::vector<std::pair<void*, std::size_t>> advised;

  // Takes the mutex itself, so calling it with the mutex already held would deadlock.
  void log(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

Library lib;

constexpr mrvd::RandomxApi fake_api{
    .get_flags =
        [] {
          lib.log("get_flags");
          return recommended;
        },
    .alloc_cache = [](mrvd::RandomxFlags) -> randomx_cache* {
      lib.log("alloc_cache");
      // The old value is compared before the decrement: starting from 1, the first call returns
      // null and the second gets the handle. The dataset and VM functions count the same way.
      return lib.cache_allocs_to_fail-- > 0 ? nullptr : fake_cache;
    },
    .init_cache = [](randomx_cache*, const void*,
                     std::size_t size) { lib.log("init_cache " + std::to_string(size)); },
    .release_cache = [](randomx_cache*) { lib.log("release_cache"); },
    .alloc_dataset = [](mrvd::RandomxFlags flags) -> randomx_dataset* {
      lib.log("alloc_dataset");
      lib.alloc_dataset_flags.push_back(flags);
      return lib.dataset_allocs_to_fail-- > 0 ? nullptr : fake_dataset;
    },
    .dataset_item_count = [] { return default_items; },
    .init_dataset =
        [](randomx_dataset*, randomx_cache*, std::uint64_t first, std::uint64_t count) {
          // Throws before anything is recorded, so a failed range leaves no trace in calls or
          // ranges.
          if (lib.init_throws) throw std::runtime_error("boom");
          // One lock covers both records, which is why the call is pushed directly and not through
          // log().
          std::lock_guard lock(lib.mutex);
          lib.ranges.emplace_back(first, count);
          lib.calls.push_back("init_dataset");
        },
    .release_dataset = [](randomx_dataset*) { lib.log("release_dataset"); },
    .dataset_memory = [](randomx_dataset*) { return lib.dataset_memory; },
    .create_vm = [](mrvd::RandomxFlags flags, randomx_cache* cache, randomx_dataset* dataset) -> randomx_vm* {
      // Records which source was passed: "create_vm cache -" is a light machine and "create_vm -
      // dataset" a full one.
      lib.log(std::string("create_vm ") + (cache != nullptr ? "cache" : "-") + " " +
              (dataset != nullptr ? "dataset" : "-"));
      lib.create_vm_flags.push_back(flags);
      return lib.vms_to_fail-- > 0 ? nullptr : fake_vm;
    },
    .destroy_vm = [](randomx_vm*) { lib.log("destroy_vm"); },
    .calculate_hash =
        [](randomx_vm*, const void*, std::size_t size, void* out) {
          lib.log("calculate_hash " + std::to_string(size));
          // Marks the first and last of the 32 output bytes, enough to show that both ends of the
          // hash reach the caller.
          static_cast<unsigned char*>(out)[0] = 0xab;
          static_cast<unsigned char*>(out)[31] = 0xcd;
        },
    .start_thread =
        [](std::function<void()> body) {
          // With a limit of 3, the first three calls see counts 0, 1 and 2 and start; the fourth
          // sees 3 and throws. A negative limit turns this off.
          if (lib.threads_before_failure >= 0 && lib.threads_started == lib.threads_before_failure) {
            // The exception and code std::thread itself uses when the system cannot start another
            // thread.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          ++lib.threads_started;
          // A real thread, so the joining and locking under test are real too. It must be joined
          // before it is destroyed, or the program terminates.
          return std::thread(std::move(body));
        },
    .advise_huge_pages =
        [](void* memory, std::size_t size) {
          lib.log("advise_huge_pages");
          lib.advised.emplace_back(memory, size);
          return true;
        },
};

class RandomxWrapper : public ::testing::Test {
 protected:
  // The state outlives each test, so everything is put back here. Tests that loop over cases also
  // call it directly to start each case with an empty log.
  void SetUp() override {
    lib.calls.clear();
    lib.alloc_dataset_flags.clear();
    lib.create_vm_flags.clear();
    lib.ranges.clear();
    lib.cache_allocs_to_fail = 0;
    lib.dataset_allocs_to_fail = 0;
    lib.vms_to_fail = 0;
    lib.threads_before_failure = -1;
    lib.init_throws = false;
    lib.threads_started = 0;
    lib.dataset_memory = &dataset_memory_marker;
    lib.advised.clear();
  }

  // Wraps the fake handle without going through randomx_cache_new, so nothing is logged until the
  // last owner lets go and "release_cache" appears.
  static std::shared_ptr<const mrvd::RandomxCache> cache() {
    return std::make_shared<const mrvd::RandomxCache>(fake_cache, recommended, fake_api);
  }
  static std::shared_ptr<const mrvd::RandomxDataset> dataset(mrvd::RandomxFlags flags) {
    return std::make_shared<const mrvd::RandomxDataset>(fake_dataset, flags, fake_api);
  }
};

TEST_F(RandomxWrapper, CacheUsesTheRecommendedFlagsAndTheWholeKey) {
  const std::vector<std::uint8_t> key(32, 7);
  auto made = mrvd::randomx_cache_new(key, fake_api);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->flags(), recommended);
  // The log holds the key's length but not its bytes; 32 shows that none of it was cut off.
  EXPECT_THAT(lib.calls, ElementsAre("get_flags", "alloc_cache", "init_cache 32"));
  made->reset();
  EXPECT_EQ(lib.calls.back(), "release_cache");
}

// The log ends at the allocation: with no cache there is nothing to initialise, and nothing to
// release either.
TEST_F(RandomxWrapper, FailedCacheAllocationIsAnErrorWithoutInitialisation) {
  lib.cache_allocs_to_fail = 1;
  const std::vector<std::uint8_t> key(32, 7);
  const auto made = mrvd::randomx_cache_new(key, fake_api);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(mrvd::pow_error_display(made.error()), "RandomX: the cache couldn't be allocated");
  EXPECT_THAT(lib.calls, ElementsAre("get_flags", "alloc_cache"));
}

// Covers large pages granted, refused and not asked for. Each case lists the flags of every
// attempt in order, the flags the dataset keeps and whether huge pages were advised afterwards.
TEST_F(RandomxWrapper, DatasetLargePageFallbacks) {
  using mrvd::RANDOMX_FLAG_FULL_MEM;
  using mrvd::RANDOMX_FLAG_LARGE_PAGES;
  constexpr mrvd::RandomxFlags full = recommended | RANDOMX_FLAG_FULL_MEM;
  struct Case {
    const char* name;
    bool large_pages;
    int failures;
    std::vector<mrvd::RandomxFlags> tried;
    mrvd::RandomxFlags stored;
    bool advised;  // transparent huge pages asked for on the plain memory
  };
  const std::vector<Case> cases{
      {.name = "granted",
       .large_pages = true,
       .failures = 0,
       .tried = {full | RANDOMX_FLAG_LARGE_PAGES},
       .stored = full | RANDOMX_FLAG_LARGE_PAGES,
       .advised = false},
      {.name = "refused",
       .large_pages = true,
       .failures = 1,
       .tried = {full | RANDOMX_FLAG_LARGE_PAGES, full},
       .stored = full,
       .advised = true},
      {.name = "not wanted",
       .large_pages = false,
       .failures = 0,
       .tried = {full},
       .stored = full,
       .advised = false},
  };
  for (const auto& c : cases) {
    // The previous case's cache and dataset are already gone, so this also wipes their release
    // calls from the log.
    SetUp();
    lib.dataset_allocs_to_fail = c.failures;
    // Kept in a variable so that the cache outlives the checks and "release_cache" stays out of
    // the log.
    const auto source = cache();
    const auto made = mrvd::randomx_dataset_new(*source, 2, c.large_pages);
    ASSERT_TRUE(made.has_value()) << c.name;
    EXPECT_EQ(lib.alloc_dataset_flags, c.tried) << c.name;
    EXPECT_EQ((*made)->flags(), c.stored) << c.name;
    EXPECT_EQ((*made)->large_pages(), (c.stored & RANDOMX_FLAG_LARGE_PAGES) != 0) << c.name;
    if (c.advised) {
      // The whole dataset, before the build writes any of it.
      EXPECT_THAT(lib.advised, ElementsAre(Pair(&dataset_memory_marker, default_items * 64))) << c.name;
      // Two allocations because the first was refused, then the advice, then one init_dataset for
      // each of the two threads.
      EXPECT_THAT(lib.calls, ElementsAre("alloc_dataset", "alloc_dataset", "advise_huge_pages",
                                         "init_dataset", "init_dataset"))
          << c.name;
    } else {
      EXPECT_TRUE(lib.advised.empty()) << c.name;
    }
  }
}

TEST_F(RandomxWrapper, NoAdviceWhenTheLibraryGivesNoDatasetMemory) {
  // One refusal leads to the plain-memory attempt, the case in which advice would otherwise be
  // given.
  lib.dataset_allocs_to_fail = 1;
  lib.dataset_memory = nullptr;
  const auto made = mrvd::randomx_dataset_new(*cache(), 2, true);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(lib.advised.empty());
  // Missing the address only skips the advice; both threads still fill their ranges.
  EXPECT_EQ(lib.ranges.size(), 2u);
}

TEST_F(RandomxWrapper, DatasetAllocationFailureIsAnErrorBeforeAnyThreadStarts) {
  for (const bool large_pages : {true, false}) {
    SetUp();
    // Two failures cover both attempts when large pages are wanted. Without them a single attempt
    // is made and the second failure is left unused.
    lib.dataset_allocs_to_fail = 2;
    const auto made = mrvd::randomx_dataset_new(*cache(), 4, large_pages);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(mrvd::pow_error_display(made.error()), "RandomX: the 2 GB dataset couldn't be allocated");
    EXPECT_EQ(lib.alloc_dataset_flags.size(), large_pages ? 2u : 1u);
    EXPECT_EQ(lib.threads_started, 0);
    EXPECT_TRUE(lib.ranges.empty());
  }
}

TEST_F(RandomxWrapper, DatasetItemsAreSplitIntoOneRangePerThread) {
  struct Case {
    std::uint64_t threads;
    std::uint64_t used;
    std::uint64_t per;
    std::uint64_t last_first;
    std::uint64_t last_count;
  };
  // Zero threads count as one, and 200 are cut to 64. Seven threads get 34'078'719 / 7 = 4'868'388
  // items each with 3 left over, so the last range holds 4'868'391. With 64 threads the remainder
  // is 63, making the last range 532'542.
  const std::vector<Case> cases{
      {0, 1, default_items, 0, default_items},    {1, 1, default_items, 0, default_items},
      {3, 3, 11'359'573, 22'719'146, 11'359'573}, {7, 7, 4'868'388, 29'210'328, 4'868'391},
      {64, 64, 532'479, 532'479 * 63, 532'542},   {200, 64, 532'479, 532'479 * 63, 532'542},
  };
  for (const auto& c : cases) {
    SetUp();
    const auto made = mrvd::randomx_dataset_new(*cache(), c.threads, false);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(lib.ranges.size(), c.used) << c.threads << " threads";
    // Threads record their ranges in whatever order they get the lock, so the ranges are sorted by
    // first item before they are walked.
    std::sort(lib.ranges.begin(), lib.ranges.end());
    // Where the next range must begin. A gap or an overlap breaks the match at once, and the final
    // value must equal the item count.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < lib.ranges.size(); ++i) {
      const auto [first, count] = lib.ranges[i];
      EXPECT_EQ(first, next) << c.threads << " threads, range " << i;
      EXPECT_EQ(count, i + 1 == lib.ranges.size() ? c.last_count : c.per)
          << c.threads << " threads, range " << i;
      next = first + count;
    }
    EXPECT_EQ(lib.ranges.back().first, c.last_first) << c.threads << " threads";
    EXPECT_EQ(next, default_items) << c.threads << " threads";
  }
}

TEST_F(RandomxWrapper, ThreadThatCannotStartJoinsTheOthersAndReleasesTheDataset) {
  // Three of the eight threads start and the fourth attempt throws, so the error arises while
  // others may still be running.
  lib.threads_before_failure = 3;
  const auto source = cache();
  const auto made = mrvd::randomx_dataset_new(*source, 8, false);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(mrvd::pow_error_display(made.error()), "RandomX: a dataset thread couldn't be started");
  // The three threads that ran finished before the dataset went away.
  EXPECT_THAT(lib.calls, ElementsAre("alloc_dataset", "init_dataset", "init_dataset", "init_dataset",
                                     "release_dataset"));
}

// An exception that leaves a std::thread body ends the program, so getting an error value back
// shows that it was caught inside the thread. All four threads throw, yet one error is returned.
TEST_F(RandomxWrapper, ThreadThatFailsMakesTheDatasetAnError) {
  lib.init_throws = true;
  const auto source = cache();
  const auto made = mrvd::randomx_dataset_new(*source, 4, false);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(mrvd::pow_error_display(made.error()), "RandomX: a dataset thread failed");
  // No init_dataset entry, because the fake throws before logging; the dataset is still released.
  EXPECT_THAT(lib.calls, ElementsAre("alloc_dataset", "release_dataset"));
}

TEST_F(RandomxWrapper, FullMachineRetriesOnceWithoutLargePages) {
  using mrvd::RANDOMX_FLAG_FULL_MEM;
  using mrvd::RANDOMX_FLAG_LARGE_PAGES;
  const auto flags = recommended | RANDOMX_FLAG_FULL_MEM | RANDOMX_FLAG_LARGE_PAGES;
  lib.vms_to_fail = 1;
  auto vm = mrvd::randomx_vm_new_full(dataset(flags));
  ASSERT_TRUE(vm.has_value());
  // The second attempt drops the large-page flag and keeps the others.
  EXPECT_THAT(lib.create_vm_flags, ElementsAre(flags, recommended | RANDOMX_FLAG_FULL_MEM));
  // The new machine still holds the dataset here, so no release is logged.
  EXPECT_THAT(lib.calls, ElementsAre("create_vm - dataset", "create_vm - dataset"));
  EXPECT_TRUE(std::holds_alternative<mrvd::RandomxSource::Full>(vm->source().kind));
}

TEST_F(RandomxWrapper, FullMachineFailureReleasesTheDatasetHandedIn) {
  // The retry happens even though these flags contain no large pages, so two failures are needed
  // to make creation fail.
  lib.vms_to_fail = 2;
  // The dataset is a temporary with no other owner, so a failed creation must let it go, and the
  // log shows that before the test ends.
  const auto vm = mrvd::randomx_vm_new_full(dataset(recommended | mrvd::RANDOMX_FLAG_FULL_MEM));
  ASSERT_FALSE(vm.has_value());
  EXPECT_EQ(mrvd::pow_error_display(vm.error()), "RandomX: the VM couldn't be created");
  EXPECT_THAT(lib.calls, ElementsAre("create_vm - dataset", "create_vm - dataset", "release_dataset"));
}

TEST_F(RandomxWrapper, LightMachineIsNotRetriedAndReleasesTheCacheOnFailure) {
  lib.vms_to_fail = 1;
  const auto vm = mrvd::randomx_vm_new_light(cache());
  ASSERT_FALSE(vm.has_value());
  EXPECT_EQ(mrvd::pow_error_display(vm.error()), "RandomX: the VM couldn't be created");
  EXPECT_THAT(lib.calls, ElementsAre("create_vm cache -", "release_cache"));
  // The light machine takes the cache's own flags unchanged, in a single attempt.
  EXPECT_THAT(lib.create_vm_flags, ElementsAre(recommended));
}

TEST_F(RandomxWrapper, MachineIsDestroyedBeforeItsSourceIsReleased) {
  {
    auto vm = mrvd::randomx_vm_new_light(cache());
    ASSERT_TRUE(vm.has_value());
    // Moving hands the machine over without destroying it.
    mrvd::RandomxVm moved = std::move(*vm);
    const std::vector<std::uint8_t> header(217, 0);
    const auto hash = mrvd::randomx_vm_hash(moved, header);
    EXPECT_EQ(hash.bytes[0], 0xab);
    EXPECT_EQ(hash.bytes[31], 0xcd);
  }
  // Checked after the inner scope closes, once both destructors have run.
  EXPECT_THAT(lib.calls,
              ElementsAre("create_vm cache -", "calculate_hash 217", "destroy_vm", "release_cache"));
}

TEST_F(RandomxWrapper, SharedCacheOutlivesTheHolderWhileAMachineUsesIt) {
  auto holder = cache();
  auto vm = mrvd::randomx_vm_new_light(holder);
  ASSERT_TRUE(vm.has_value());
  // The machine keeps its own share of the cache, so dropping the holder releases nothing yet.
  holder.reset();
  EXPECT_THAT(lib.calls, ElementsAre("create_vm cache -"));
  *vm = std::move(*mrvd::randomx_vm_new_light(cache()));
  // Assigning over the machine destroys it and lets its old cache go.
  EXPECT_THAT(lib.calls,
              ElementsAre("create_vm cache -", "create_vm cache -", "destroy_vm", "release_cache"));
}

TEST(PowError, DisplayTexts) {
  using mrvd::PowError;
  // Each error carries its own numbers into the text. For KawpowWrongEpoch the height comes first
  // and the epoch second: {7500, 0} reads "height 7500 isn't in epoch 0".
  const std::vector<std::pair<PowError, std::string>> cases{
      {PowError{PowError::Randomx{"the VM couldn't be created"}}, "RandomX: the VM couldn't be created"},
      {PowError{PowError::KawpowHeightTooLarge{2147483648}},
       "KawPow: height 2147483648 is beyond the reference's block numbers (2^31)"},
      {PowError{PowError::KawpowContextAlloc{12}}, "KawPow: the epoch 12 context couldn't be allocated"},
      {PowError{PowError::KawpowEpochTooLarge{40000}},
       "KawPow: epoch 40000 is past the last one the reference handles (32639)"},
      {PowError{PowError::KawpowWrongEpoch{7500, 0}}, "KawPow: height 7500 isn't in epoch 0"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(mrvd::pow_error_display(error), text);
  }
}

}  // namespace
