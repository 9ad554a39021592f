// ctest-labels: gpu slow bigmem vectors
// Real epochs on the machine's OpenCL device: the epoch-0 dataset (1 GiB)
// and, through the epoch change at height 7,500, epoch 1's, each built once,
// against the processor's KawPow and the published vectors. One test, so
// that each dataset is built once for the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/miner/gpu_device.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/opencl_device.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

// A vector's 32-byte value; a malformed one fails the test.
mrvd::Hash256 hash_from_hex(const std::string& text) {
  const auto hash = mrvd::hash_from_hex(text);
  EXPECT_TRUE(hash.has_value()) << text;
  return hash.value_or(mrvd::Hash256{});
}

// Items 0, 1, the last and a spread between, each 64-byte item against the
// quarter of the processor's 2,048-bit item.
void expect_dataset_matches(const mrvd::GpuDeviceState& state, const mrvd::KawpowContext& context) {
  const std::uint64_t items = 2 * mrvd::kawpow_dataset_items(context);
  std::vector<std::uint64_t> picks{0, 1, 2, 3, 255, 256, items - 2, items - 1};
  for (std::uint64_t i = 4; i < items; i += items / 41 + 1) picks.push_back(i);
  for (const std::uint64_t i : picks) {
    const auto device = mrvd::gpu_read_dataset(state, i, 1);
    ASSERT_TRUE(device.has_value()) << device.error();
    const auto cpu = mrvd::kawpow_dataset_item_2048(context.core(), static_cast<std::uint32_t>(i / 4));
    EXPECT_TRUE(std::equal((*device)[0].begin(), (*device)[0].end(),
                           cpu.begin() + static_cast<std::ptrdiff_t>(16 * (i % 4))))
        << "epoch " << context.epoch() << " item " << i;
  }
}

// 16 hashes from `nonce` recorded by the kernel against kawpow_hash.
void expect_recorded_match(mrvd::GpuDeviceState& state, const mrvd::KawpowContext& context,
                           const mrvd::Hash256& header, std::uint64_t height, std::uint64_t nonce) {
  const auto recorded = mrvd::gpu_kawpow_record(state, context, header, height, nonce, 16);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  ASSERT_EQ(recorded->size(), 16u);
  for (std::uint64_t h = 0; h < 16; ++h) {
    const auto cpu = mrvd::kawpow_hash(context, height, header, nonce + h);
    ASSERT_TRUE(cpu.has_value());
    EXPECT_EQ((*recorded)[h], *cpu) << "height " << height << " nonce " << nonce + h;
  }
}

TEST(GpuRealEpochs, DatasetsAndHashesEqualTheProcessorsAndThePublishedVectors) {
  const mrvd::OpenClApi* api = mrvd::testing::all_devices_opencl();
  if (api == nullptr) GTEST_SKIP() << "no OpenCL library";
  auto opened = mrvd::gpu_open_device(*api, 0);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  mrvd::GpuDeviceState& state = *opened;
  const auto doc = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_FALSE(doc["hashes"].empty());

  auto epoch0 = mrvd::kawpow_context_new(0);
  ASSERT_TRUE(epoch0.has_value());
  const auto built0 = mrvd::gpu_build_dag(state, *epoch0);
  ASSERT_TRUE(built0.has_value()) << built0.error();
  EXPECT_EQ(*built0, 2u * 8'388'593);
  expect_dataset_matches(state, *epoch0);

  auto epoch1 = mrvd::kawpow_context_new(1);
  ASSERT_TRUE(epoch1.has_value());
  const auto check_rows = [&](std::uint64_t epoch, const mrvd::KawpowContext& context) {
    for (const auto& row : doc["hashes"]) {
      const auto height = row["block_number"].get<std::uint64_t>();
      if (height / 7'500 != epoch) continue;
      const auto nonce = std::stoull(row["nonce"].get<std::string>(), nullptr, 16);
      const auto header = hash_from_hex(row["header_hash"]);
      const auto recorded = mrvd::gpu_kawpow_record(state, context, header, height, nonce, 16);
      ASSERT_TRUE(recorded.has_value()) << recorded.error();
      EXPECT_EQ(mrvd::to_hex((*recorded)[0].mix_hash.bytes), row["mix_hash"].get<std::string>())
          << "height " << height;
      EXPECT_EQ(mrvd::to_hex((*recorded)[0].final_hash.bytes), row["final_hash"].get<std::string>())
          << "height " << height;
      expect_recorded_match(state, context, header, height, nonce);
    }
    for (const auto& row : doc["search"]) {
      const auto height = row["block_number"].get<std::uint64_t>();
      if (height / 7'500 != epoch) continue;
      const auto start = row["start_nonce"].get<std::uint64_t>();
      const auto count = row["count"].get<std::uint64_t>();
      const auto target = mrvd::U256::from_be_bytes(hash_from_hex(row["target"]).bytes);
      const auto found = mrvd::gpu_kawpow_search(state, context, hash_from_hex(row["header_hash"]), height,
                                                 target, start, count);
      ASSERT_TRUE(found.has_value()) << found.error();
      // The device tries the count rounded up to 16, so winners past the
      // row's range may follow.
      const auto first = std::ranges::find_if(*found, [&](std::uint64_t n) { return n < start + count; });
      if (row["first_nonce_meeting_target"].is_null()) {
        EXPECT_TRUE(first == found->end()) << "start " << start;
      } else {
        ASSERT_FALSE(found->empty()) << "start " << start;
        EXPECT_EQ(found->front(), row["first_nonce_meeting_target"].get<std::uint64_t>())
            << "start " << start;
      }
    }
  };
  check_rows(0, *epoch0);
  // Several periods, the high half of the nonce, the last height of the epoch.
  const auto header = hash_from_hex("63155f732f2bf556967f906155b510c917e48e99685ead76ea83f4eca03ab12b");
  expect_recorded_match(state, *epoch0, header, 5, 1ULL << 32);
  expect_recorded_match(state, *epoch0, header, 5, 0xFFFF'FFF8);
  expect_recorded_match(state, *epoch0, header, 7'499, 0xDEAD'BEEF'0000'0000ULL);
  EXPECT_EQ(state.dataset->epoch, 0u);

  // Height 7,500 lies in epoch 1: the search replaces the dataset.
  const mrvd::U256 wide{{~0ULL, ~0ULL, ~0ULL, 0x0FFF'FFFF'FFFF'FFFFULL}};
  const auto found = mrvd::gpu_kawpow_search(state, *epoch1, header, 7'500, wide, 0, 64);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(state.dataset.has_value());
  EXPECT_EQ(state.dataset->epoch, 1u);
  EXPECT_EQ(state.dataset->items, 2u * 8'454'143);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t n = 0; n < 64; ++n) {
    const auto cpu = mrvd::kawpow_hash(*epoch1, 7'500, header, n);
    if (mrvd::U256::from_be_bytes(cpu->final_hash.bytes) <= wide) expected.push_back(n);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(*found, expected);
  expect_dataset_matches(state, *epoch1);
  expect_recorded_match(state, *epoch1, header, 7'500, 0);
  expect_recorded_match(state, *epoch1, header, 14'999, 1ULL << 40);
  check_rows(1, *epoch1);
}

}  // namespace
