// ctest-labels: vectors
#include "mrvd/pow_algos/keccak.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;
using mrvd::testing::load_vectors;

// Copies a digest of any length into the vector type hex_bytes results are compared as, so 32-byte
// and 64-byte digests share one comparison.
template <std::size_t N>
std::vector<unsigned char> bytes(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// Both lists must have rows, or a loop over an empty one would pass without checking anything.
TEST(Keccak, DigestsMatchPublishedVectors) {
  const auto doc = load_vectors("keccak.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["keccak256"].empty());
  ASSERT_FALSE(doc["keccak512"].empty());
  for (const auto& row : doc["keccak256"]) {
    const auto input = hex_bytes(row["input_hex"].get<std::string>());
    EXPECT_EQ(bytes(mrvd::keccak256(input)), hex_bytes(row["digest"].get<std::string>()))
        << "keccak256 of " << row["input_hex"];
  }
  for (const auto& row : doc["keccak512"]) {
    const auto input = hex_bytes(row["input_hex"].get<std::string>());
    EXPECT_EQ(bytes(mrvd::keccak512(input)), hex_bytes(row["digest"].get<std::string>()))
        << "keccak512 of " << row["input_hex"];
  }
}

TEST(Keccak, F800MatchesPublishedPermutations) {
  const auto doc = load_vectors("keccak.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["keccak_f800"].empty());
  for (const auto& row : doc["keccak_f800"]) {
    // The permutation works in place, so it runs on a copy and the document stays unchanged.
    auto state = row["state_in"].get<std::array<std::uint32_t, 25>>();
    mrvd::keccak_f800(state);
    EXPECT_EQ(state, (row["state_out"].get<std::array<std::uint32_t, 25>>()));
  }
}

TEST(Keccak, WordFormOfKeccak512AgreesWithByteForm) {
  std::array<std::uint32_t, 16> words{};
  std::array<std::uint8_t, 64> raw{};
  for (std::size_t i = 0; i < 16; ++i) {
    // The product is taken before the exclusive or. Word 0 is 0x01020304 ^ 0xdeadbeef =
    // 0xdfafbdeb, stored in raw as eb bd af df; its four bytes differ, so a swapped byte order
    // would change the input.
    words[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1) ^ 0xdeadbeefu;
    for (std::size_t b = 0; b < 4; ++b) raw[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  const auto digest = mrvd::keccak512(raw);
  const auto word_digest = mrvd::keccak512_words(words);
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint32_t w = 0;
    // Rebuilds word i from digest bytes 4i to 4i + 3, lowest first. The cast comes before the
    // shift so that a high byte moved up by 24 does not overflow a signed int.
    for (std::size_t b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(digest[4 * i + b]) << (8 * b);
    EXPECT_EQ(word_digest[i], w) << "word " << i;
  }
}

}  // namespace
