// ctest-labels: vectors slow
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/pow_algos/keccak.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;

// Writes each of the sixteen words low byte first, so 0x04030201 gives 01 02 03 04. Shifting
// instead of copying memory keeps the result the same on hosts of either byte order.
std::vector<unsigned char> item_bytes(const mrvd::KawpowItem512& item) {
  std::vector<unsigned char> out;
  for (const std::uint32_t word : item) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(word >> (8 * b)));
  }
  return out;
}

// Whole light caches of the epochs the vectors name (up to a few hundred MB
// each, built one at a time), digested and sampled item by item.
TEST(KawpowLightCache, MatchesPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("ethash_epochs.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["light_cache_digests"].empty());
  ASSERT_FALSE(doc["light_cache_items"].empty());
  // Rows are grouped by epoch so that each cache is built once however many items are sampled from
  // it. The pointers lead into doc, which has to outlive both maps.
  std::map<std::uint64_t, std::vector<const nlohmann::json*>> item_rows;
  for (const auto& row : doc["light_cache_items"])
    item_rows[row["epoch"].get<std::uint64_t>()].push_back(&row);
  std::map<std::uint64_t, const nlohmann::json*> digest_rows;
  // Two digest rows for one epoch would leave just the later one.
  for (const auto& row : doc["light_cache_digests"]) digest_rows[row["epoch"].get<std::uint64_t>()] = &row;
  std::vector<std::uint64_t> epochs;
  for (const auto& [epoch, rows] : item_rows) epochs.push_back(epoch);
  // Epochs with item rows are already listed, so only those that have a digest alone are added and
  // none is built twice.
  for (const auto& [epoch, row] : digest_rows) {
    if (!item_rows.contains(epoch)) epochs.push_back(epoch);
  }

  for (const std::uint64_t epoch : epochs) {
    auto context = mrvd::kawpow_context_new(epoch);
    ASSERT_TRUE(context.has_value()) << mrvd::pow_error_display(context.error());
    if (const auto it = digest_rows.find(epoch); it != digest_rows.end()) {
      const auto digest = mrvd::keccak256(mrvd::kawpow_light_cache(*context));
      EXPECT_EQ(std::vector<unsigned char>(digest.begin(), digest.end()),
                hex_bytes((*it->second)["keccak256_of_light_cache"].get<std::string>()))
          << "epoch " << epoch;
    }
    const auto cache = mrvd::kawpow_context_light_cache(context->core());
    // For an epoch with a digest alone, operator[] inserts an empty list and the loop does
    // nothing.
    for (const nlohmann::json* row : item_rows[epoch]) {
      const auto index = (*row)["index"].get<std::size_t>();
      // Stops the test before an index from the vectors could read past the cache.
      ASSERT_LT(index, static_cast<std::size_t>(cache.num_items));
      EXPECT_EQ(item_bytes(cache.items[index]), hex_bytes((*row)["item"].get<std::string>()))
          << "epoch " << epoch << " item " << index;
    }
  }
}

}  // namespace
