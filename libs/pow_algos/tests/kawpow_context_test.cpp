// ctest-labels: vectors
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;

// Built once and shared: each epoch-0 context costs a 16 MiB light cache.
const mrvd::KawpowContext& epoch0() {
  static const mrvd::KawpowContext context = *mrvd::kawpow_context_new(0);
  return context;
}

TEST(KawpowEpochs, SeedsAndItemCountsMatchPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("ethash_epochs.json");
  ASSERT_TRUE(doc.is_object());
  // Without this, an empty list would let the test pass with nothing compared.
  ASSERT_FALSE(doc["epochs"].empty());
  for (const auto& row : doc["epochs"]) {
    const auto epoch = row["epoch"].get<std::uint32_t>();
    // Rows may leave fields out, so a value is checked only where it is present.
    if (row.contains("seed")) {
      const auto seed = mrvd::kawpow_epoch_seed(epoch);
      EXPECT_EQ(std::vector<unsigned char>(seed.bytes.begin(), seed.bytes.end()),
                hex_bytes(row["seed"].get<std::string>()))
          << "epoch " << epoch;
    }
    if (row.contains("light_cache_items")) {
      EXPECT_EQ(mrvd::kawpow_light_cache_items(epoch), row["light_cache_items"].get<std::uint32_t>())
          << "epoch " << epoch;
    }
    if (row.contains("full_dataset_items")) {
      EXPECT_EQ(mrvd::kawpow_full_dataset_items(epoch), row["full_dataset_items"].get<std::uint32_t>())
          << "epoch " << epoch;
    }
  }
}

// The result is the largest prime not above n, so a prime gives itself, as 3 does, and 0 and 1
// give 0 because no prime fits. 262,144 is 2^18, and its answer is the item count of the epoch 0
// light cache. The last case sits just under 2^31.
TEST(KawpowEpochs, LargestPrimeRule) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases{
      {0, 0},
      {1, 0},
      {2, 2},
      {3, 3},
      {4, 3},
      {9, 7},
      {25, 23},
      {262'144, 262'139},
      {2'147'418'112, 2'147'418'083},
  };
  for (const auto& [n, prime] : cases) EXPECT_EQ(mrvd::kawpow_largest_prime(n), prime) << n;
}

TEST(KawpowContext, Epoch0LayoutAndL1Cache) {
  const auto& context = epoch0();
  EXPECT_EQ(context.epoch(), 0u);
  EXPECT_EQ(context.core().epoch_number, 0);
  EXPECT_EQ(context.core().light_cache_num_items, 262'139);
  // 262,139 items of 64 bytes.
  EXPECT_EQ(mrvd::kawpow_light_cache(context).size(), 16'776'896u);
  EXPECT_EQ(mrvd::kawpow_dataset_items(context), 8'388'593u);
  EXPECT_EQ(context.core().full_dataset, nullptr);

  const auto doc = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_TRUE(doc.is_object());
  const auto words = doc["l1_cache_epoch0_first_words"].get<std::vector<std::uint32_t>>();
  ASSERT_FALSE(words.empty());
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(context.core().l1_cache[i], words[i]) << "word " << i;
  // The L1 cache is the first 64 dataset items of 2,048 bits, in order.
  const auto last = mrvd::kawpow_dataset_item_2048(context.core(), 63);
  // An item is 64 words of 32 bits, so item 63 fills words 4,032 to 4,095, the end of the cache.
  for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(context.core().l1_cache[63 * 64 + i], last[i]);
}

// Shared by the two allocators below, which are passed as plain functions and so can't carry their
// own record of the requested sizes. It has to be cleared before a new count.
std::vector<std::size_t> allocations;

void* counting_calloc(std::size_t count, std::size_t size) {
  allocations.push_back(count * size);
  return std::calloc(count, size);
}

// Records the request and then fails it, which drives the allocation error path without using up
// memory.
void* refusing_calloc(std::size_t count, std::size_t size) {
  allocations.push_back(count * size);
  return nullptr;
}

TEST(KawpowContext, EpochLimitAndAllocationFailure) {
  allocations.clear();
  auto past = mrvd::kawpow_context_new(32'640, counting_calloc);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(mrvd::pow_error_display(past.error()),
            "KawPow: epoch 32640 is past the last one the reference handles (32639)");
  // The epoch limit is tested before any memory is requested.
  EXPECT_TRUE(allocations.empty());
  // The last epoch passes the limit and gets as far as its allocation.
  auto last = mrvd::kawpow_context_new(32'639, refusing_calloc);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(mrvd::pow_error_display(last.error()), "KawPow: the epoch 32639 context couldn't be allocated");
  EXPECT_EQ(allocations.size(), 1u);
  // Drops the request made for epoch 32,639, so that the count below covers epoch 5 alone.
  allocations.clear();

  auto refused = mrvd::kawpow_context_new(5, refusing_calloc);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(mrvd::pow_error_display(refused.error()), "KawPow: the epoch 5 context couldn't be allocated");
  // One allocation for header, light cache and L1 cache together.
  ASSERT_EQ(allocations.size(), 1u);
  // The 64 bytes are the header and the 16,384 are the L1 cache, 4,096 words of 4 bytes. For epoch
  // 0 the same sum would be 64 + 16,776,896 + 16,384 = 16,793,344.
  EXPECT_EQ(allocations[0], 64 + std::size_t{mrvd::kawpow_light_cache_items(5)} * 64 + 16'384);
}

}  // namespace
