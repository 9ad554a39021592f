// ctest-labels: vectors
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/common/hex.hpp"
#include "mrvd/pow_algos/kawpow.hpp"
#include "mrvd/testing/vectors.hpp"

namespace {

using mrvd::testing::hex_bytes;

// Contexts are built once per epoch for the whole program; the vectors only
// name small epochs (a light cache of 16 to 20 MiB each).
const mrvd::KawpowContext& context_for(std::uint64_t epoch) {
  static std::map<std::uint64_t, mrvd::KawpowContext> contexts;
  auto it = contexts.find(epoch);
  if (it == contexts.end()) it = contexts.emplace(epoch, *mrvd::kawpow_context_new(epoch)).first;
  return it->second;
}

const mrvd::KawpowContext& epoch0() {
  return context_for(0);
}

// A vector's 32-byte value; a malformed one fails the test.
mrvd::Hash256 hash_from_hex(const std::string& text) {
  const auto hash = mrvd::hash_from_hex(text);
  EXPECT_TRUE(hash.has_value()) << text;
  return hash.value_or(mrvd::Hash256{});
}

TEST(KawpowHash, MatchesPublishedVectors) {
  const auto doc = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["hashes"].empty());
  for (const auto& row : doc["hashes"]) {
    const auto block = row["block_number"].get<std::uint64_t>();
    const auto nonce = std::stoull(row["nonce"].get<std::string>(), nullptr, 16);
    const auto result =
        mrvd::kawpow_hash(context_for(block / 7500), block, hash_from_hex(row["header_hash"]), nonce);
    ASSERT_TRUE(result.has_value()) << mrvd::pow_error_display(result.error());
    EXPECT_EQ(mrvd::to_hex(result->mix_hash.bytes), row["mix_hash"].get<std::string>()) << "block " << block;
    EXPECT_EQ(mrvd::to_hex(result->final_hash.bytes), row["final_hash"].get<std::string>())
        << "block " << block;
  }
}

// A search over a nonce range finds the first final hash at or below the
// target, read as a big-endian number (so bytewise against the target bytes).
TEST(KawpowHash, SearchVectorsFindTheFirstNonceMeetingTheTarget) {
  const auto doc = mrvd::testing::load_vectors("kawpow.json");
  ASSERT_TRUE(doc.is_object());
  ASSERT_FALSE(doc["search"].empty());
  for (const auto& row : doc["search"]) {
    const auto block = row["block_number"].get<std::uint64_t>();
    const auto header = hash_from_hex(row["header_hash"]);
    const auto target = hash_from_hex(row["target"]);
    const auto start = row["start_nonce"].get<std::uint64_t>();
    const auto count = row["count"].get<std::uint64_t>();
    std::optional<std::uint64_t> found;
    for (std::uint64_t nonce = start; nonce < start + count && !found; ++nonce) {
      const auto result = mrvd::kawpow_hash(context_for(block / 7500), block, header, nonce);
      ASSERT_TRUE(result.has_value()) << mrvd::pow_error_display(result.error());
      if (result->final_hash.bytes <= target.bytes) found = nonce;
    }
    const auto& expected = row["first_nonce_meeting_target"];
    if (expected.is_null()) {
      EXPECT_FALSE(found.has_value()) << "start " << start << " found " << *found;
    } else {
      EXPECT_EQ(found, std::optional<std::uint64_t>(expected.get<std::uint64_t>())) << "start " << start;
    }
  }
}

TEST(KawpowHash, BlockNumberChecksComeBeforeHashing) {
  const mrvd::Hash256 header{};
  struct Case {
    std::uint64_t block;
    std::string text;
  };
  const std::vector<Case> cases{
      {7'500, "KawPow: height 7500 isn't in epoch 0"},
      {std::uint64_t{1} << 31, "KawPow: height 2147483648 isn't in epoch 0"},
      {~std::uint64_t{0}, "KawPow: height 18446744073709551615 isn't in epoch 0"},
  };
  for (const auto& c : cases) {
    const auto result = mrvd::kawpow_hash(epoch0(), c.block, header, 0);
    ASSERT_FALSE(result.has_value()) << c.block;
    EXPECT_EQ(mrvd::pow_error_display(result.error()), c.text);
  }
  EXPECT_TRUE(mrvd::kawpow_hash(epoch0(), 7'499, header, 0).has_value());
}

// An epoch at or past 2^31 / 7,500 cannot be built, so the height check is
// reached only through a context that claims such an epoch.
TEST(KawpowHash, HeightAtOrBeyondTwoToTheThirtyOneIsRefused) {
  const std::uint64_t epoch = (std::uint64_t{1} << 31) / 7'500;
  const mrvd::KawpowContext claimed(nullptr, epoch);
  const auto result = mrvd::kawpow_hash(claimed, epoch * 7'500 + 7'499, mrvd::Hash256{}, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(mrvd::pow_error_display(result.error()),
            "KawPow: height 2147489999 is beyond the reference's block numbers (2^31)");
  const auto first_beyond = mrvd::kawpow_hash(claimed, std::uint64_t{1} << 31, mrvd::Hash256{}, 0);
  ASSERT_FALSE(first_beyond.has_value());
  EXPECT_EQ(mrvd::pow_error_display(first_beyond.error()),
            "KawPow: height 2147483648 is beyond the reference's block numbers (2^31)");
}

TEST(KawpowHash, PeriodAndNonceEnterTheHash) {
  const auto header = hash_from_hex("63155f732f2bf556967f906155b510c917e48e99685ead76ea83f4eca03ab12b");
  const auto at = [&](std::uint64_t block, std::uint64_t nonce) {
    return *mrvd::kawpow_hash(epoch0(), block, header, nonce);
  };
  // Blocks 0, 1 and 2 run the same program; block 3 starts the next period.
  EXPECT_EQ(at(0, 5), at(1, 5));
  EXPECT_EQ(at(0, 5), at(2, 5));
  EXPECT_NE(at(0, 5).mix_hash, at(3, 5).mix_hash);
  // Nonces that differ only above bit 31 still differ.
  EXPECT_NE(at(0, 5).final_hash, at(0, 5 | std::uint64_t{1} << 32).final_hash);
}

}  // namespace
