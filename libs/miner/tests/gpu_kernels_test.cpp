// ctest-labels: gpu
// The dataset and search kernels on the machine's OpenCL device against the
// processor's KawPow, over a small made-up context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mrvd/miner/gpu_device.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/opencl_device.hpp"

namespace {

using mrvd::testing::small_kawpow_context;

// The sum wraps at 256, but 7 is odd, so the 32 bytes all differ and a header with swapped bytes
// or words would hash differently.
mrvd::Hash256 header_of(std::uint8_t first) {
  mrvd::Hash256 header;
  for (std::size_t i = 0; i < header.bytes.size(); ++i)
    header.bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  return header;
}

// The largest 256-bit value, which every hash meets.
mrvd::U256 all_ones() {
  return mrvd::U256{{~0ULL, ~0ULL, ~0ULL, ~0ULL}};
}

class GpuKernels : public ::testing::Test {
 protected:
  // Either early return leaves state_ empty. GoogleTest doesn't run the test body after a skip or
  // a fatal failure in SetUp, so state() is reached only with an open device.
  void SetUp() override {
    const mrvd::OpenClApi* api = mrvd::testing::all_devices_opencl();
    if (api == nullptr) GTEST_SKIP() << "no OpenCL library";
    auto opened = mrvd::gpu_open_device(*api, 0);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    state_.emplace(std::move(*opened));
  }

  mrvd::GpuDeviceState& state() { return *state_; }

  std::optional<mrvd::GpuDeviceState> state_;
};

// The context's 4,099 items of 2,048 bits are 8,198 of the device's 512-bit items. Item 6,007, for
// example, is quarter 3 of item 1,501, which is words 48 to 63.
TEST_F(GpuKernels, DatasetItemsEqualTheProcessorsItems) {
  const auto context = small_kawpow_context(0, 1'021, 4'099);
  const auto built = mrvd::gpu_build_dag(state(), context);
  ASSERT_TRUE(built.has_value()) << built.error();
  ASSERT_EQ(*built, 2u * 4'099);
  // 512-bit item i is quarter i % 4 of 2,048-bit item i / 4.
  std::vector<std::uint64_t> picks{0,     1,     2,     3,     4,          255,       256,
                                   1'021, 1'022, 4'099, 6'007, *built - 2, *built - 1};
  // 613 leaves 1 when divided by 4, so successive picks move through all four quarters.
  for (std::uint64_t i = 5; i < *built; i += 613) picks.push_back(i);
  for (const std::uint64_t i : picks) {
    const auto device = mrvd::gpu_read_dataset(state(), i, 1);
    ASSERT_TRUE(device.has_value()) << device.error();
    const auto cpu = mrvd::kawpow_dataset_item_2048(context.core(), static_cast<std::uint32_t>(i / 4));
    const mrvd::KawpowItem512 expected = [&] {
      mrvd::KawpowItem512 q{};
      std::copy_n(cpu.begin() + static_cast<std::ptrdiff_t>(16 * (i % 4)), 16, q.begin());
      return q;
    }();
    EXPECT_EQ((*device)[0], expected) << "item " << i;
  }
  // The same epoch again is the dataset already held.
  EXPECT_EQ(mrvd::gpu_build_dag(state(), context), built);
}

// Several periods, nonces that differ only above bit 31, and one launch that
// spans more than one work-group.
TEST_F(GpuKernels, RecordedHashesEqualTheProcessorsKawpowHash) {
  const auto context = small_kawpow_context(0);
  struct Case {
    std::uint64_t height;
    std::uint64_t start;
    std::uint64_t hashes;
  };
  // The kernel changes every three heights, so 0 and 2 share a period while 3 and 7,499 use
  // others. Starting at 0xFFFF'FFF8, the first 8 nonces fit in 32 bits and the next 8 need the
  // carry into the high half.
  const std::vector<Case> cases{
      {.height = 0, .start = 0, .hashes = 48},
      {.height = 2, .start = 0, .hashes = 16},
      {.height = 3, .start = 1ULL << 32, .hashes = 16},
      {.height = 3, .start = 0xFFFF'FFF8, .hashes = 16},
      {.height = 7'499, .start = 0xFFFF'FFFF'0000'0000ULL, .hashes = 16},
  };
  for (const auto& c : cases) {
    const auto header = header_of(static_cast<std::uint8_t>(c.height));
    const auto recorded = mrvd::gpu_kawpow_record(state(), context, header, c.height, c.start, c.hashes);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    ASSERT_EQ(recorded->size(), c.hashes);
    for (std::uint64_t h = 0; h < c.hashes; ++h) {
      const auto cpu = mrvd::kawpow_hash(context, c.height, header, c.start + h);
      ASSERT_TRUE(cpu.has_value());
      EXPECT_EQ((*recorded)[h], *cpu) << "height " << c.height << " nonce " << c.start + h;
    }
  }
  // The nonce's high half reaches the device's hash.
  const auto low = mrvd::gpu_kawpow_record(state(), context, header_of(9), 3, 5, 16);
  // The shift binds before the or, so this nonce is 2^32 + 5: the same low half as the run above,
  // with only the high half changed.
  const auto high = mrvd::gpu_kawpow_record(state(), context, header_of(9), 3, 5 | 1ULL << 32, 16);
  ASSERT_TRUE(low.has_value() && high.has_value());
  EXPECT_NE((*low)[0].final_hash, (*high)[0].final_hash);
}

// The target is taken from the processor's own hash of nonce 1,005, which lies inside the 16 tried
// from 1,000. Equality has to win, so the comparison is "at most", not "below".
TEST_F(GpuKernels, AFinalHashEqualToTheTargetWins) {
  const auto context = small_kawpow_context(0);
  const auto header = header_of(0x40);
  const std::uint64_t nonce = 1'000 + 5;
  const auto cpu = mrvd::kawpow_hash(context, 10, header, nonce);
  ASSERT_TRUE(cpu.has_value());
  const auto target = mrvd::U256::from_be_bytes(cpu->final_hash.bytes);
  const auto found = mrvd::gpu_kawpow_search(state(), context, header, 10, target, 1'000, 16);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(std::ranges::find(*found, nonce) != found->end());
  for (const std::uint64_t n : *found) {
    const auto h = mrvd::kawpow_hash(context, 10, header, n);
    EXPECT_LE(mrvd::U256::from_be_bytes(h->final_hash.bytes), target) << n;
  }

  // One below the hash: that nonce no longer wins.
  mrvd::U256 below = target;
  // Subtracts one with a borrow, lowest limb first. A limb of 0 wraps to all ones and the loop
  // goes on; the first limb that was not 0 ends it. Limbs {0, 5, ...} become {~0, 4, ...}.
  for (auto& limb : below.limbs) {
    if (limb-- != 0) break;
  }
  const auto missed = mrvd::gpu_kawpow_search(state(), context, header, 10, below, 1'000, 16);
  ASSERT_TRUE(missed.has_value()) << missed.error();
  EXPECT_TRUE(std::ranges::find(*missed, nonce) == missed->end());
}

TEST_F(GpuKernels, ASearchListsItsWinnersInOrderAndNoOthers) {
  const auto context = small_kawpow_context(0);
  const auto header = header_of(0x11);
  // A target that about a quarter of the hashes meet.
  const mrvd::U256 target{{~0ULL, ~0ULL, ~0ULL, 0x3FFF'FFFF'FFFF'FFFFULL}};
  const auto found = mrvd::gpu_kawpow_search(state(), context, header, 4, target, 500, 40);
  ASSERT_TRUE(found.has_value()) << found.error();
  std::vector<std::uint64_t> expected;
  // The 40 nonces asked for are rounded up to 48, so winners up to 547 belong in the answer.
  for (std::uint64_t n = 500; n < 548; ++n) {
    const auto h = mrvd::kawpow_hash(context, 4, header, n);
    if (mrvd::U256::from_be_bytes(h->final_hash.bytes) <= target) expected.push_back(n);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(*found, expected);
}

// 100 nonces become 112, and all of them win. Which 64 get listed is not fixed, so the test asks
// only that they are sorted, distinct and in range.
TEST_F(GpuKernels, MoreThanSixtyFourWinnersListSixtyFour) {
  const auto context = small_kawpow_context(0);
  const auto found = mrvd::gpu_kawpow_search(state(), context, header_of(1), 0, all_ones(), 0, 100);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 64u);
  EXPECT_TRUE(std::ranges::is_sorted(*found));
  EXPECT_TRUE(std::ranges::adjacent_find(*found) == found->end());
  EXPECT_TRUE(std::ranges::all_of(*found, [](std::uint64_t n) { return n < 112; }));
}

}  // namespace
