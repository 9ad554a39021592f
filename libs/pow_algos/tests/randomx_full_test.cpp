// ctest-labels: vectors slow bigmem
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mrvd/pow_algos/randomx.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;

// The only test that builds the 2 GB dataset: once, for the key of the first
// vector, on every hardware thread. Vectors under another key would need a
// second dataset; randomx_vectors_test checks every vector in light mode.
TEST(RandomxFullMode, MatchesPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("randomx.json");
  ASSERT_TRUE(doc.is_object());
  const auto& rows = doc["hashes"];
  ASSERT_FALSE(rows.empty());
  const auto key_hex = rows[0]["key_hex"].get<std::string>();

  auto cache = mrvd::randomx_cache_new(hex_bytes(key_hex));
  ASSERT_TRUE(cache.has_value()) << mrvd::pow_error_display(cache.error());
  // Large pages are asked for: with none reserved the fallback runs for real.
  auto dataset = mrvd::randomx_dataset_new(**cache, std::thread::hardware_concurrency(), true);
  ASSERT_TRUE(dataset.has_value()) << mrvd::pow_error_display(dataset.error());
  EXPECT_NE((*dataset)->flags() & mrvd::RANDOMX_FLAG_FULL_MEM, 0u);
  auto full = mrvd::randomx_vm_new_full(*dataset);
  ASSERT_TRUE(full.has_value()) << mrvd::pow_error_display(full.error());
  dataset->reset();

  int checked = 0;
  for (const auto& row : rows) {
    if (row["key_hex"].get<std::string>() != key_hex) continue;
    const auto hash = mrvd::randomx_vm_hash(*full, hex_bytes(row["input_hex"].get<std::string>()));
    EXPECT_EQ(std::vector<unsigned char>(hash.bytes.begin(), hash.bytes.end()),
              hex_bytes(row["hash"].get<std::string>()))
        << "vector " << row["name"];
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
