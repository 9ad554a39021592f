// ctest-labels: vectors
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mrvd/pow_algos/randomx.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;

// The library's dataset parameters are fixed when it is built, so a build with other sizes fails
// here with a plain number instead of as unexplained hash mismatches in the vector test.
TEST(RandomxLibrary, UsesTheDefaultConfiguration) {
  EXPECT_EQ(mrvd::randomx_library_api().dataset_item_count(), 34'078'719u);
}

TEST(RandomxLibrary, LightModeMatchesPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("randomx.json");
  ASSERT_TRUE(doc.is_object());
  // An empty list would let the loop below pass without checking a hash.
  ASSERT_FALSE(doc["hashes"].empty());
  std::map<std::string, std::shared_ptr<const mrvd::RandomxCache>> caches;
  for (const auto& row : doc["hashes"]) {
    const auto key_hex = row["key_hex"].get<std::string>();
    // For a new key, operator[] inserts a null pointer, so null means the cache is not built yet.
    // The reference writes the built cache back into the map, and later rows with the same key
    // reuse it.
    auto& cache = caches[key_hex];
    if (!cache) {
      auto made = mrvd::randomx_cache_new(hex_bytes(key_hex));
      ASSERT_TRUE(made.has_value()) << mrvd::pow_error_display(made.error());
      cache = *made;
    }
    auto vm = mrvd::randomx_vm_new_light(cache);
    ASSERT_TRUE(vm.has_value()) << mrvd::pow_error_display(vm.error());
    const auto hash = mrvd::randomx_vm_hash(*vm, hex_bytes(row["input_hex"].get<std::string>()));
    EXPECT_EQ(std::vector<unsigned char>(hash.bytes.begin(), hash.bytes.end()),
              hex_bytes(row["hash"].get<std::string>()))
        << "vector " << row["name"];
  }
}

}  // namespace
