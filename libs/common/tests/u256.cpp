/*
 * Checks the 256-bit integer the consensus code uses for targets: byte order on load and store,
 * left shifts, comparison and the abort on an oversized shift. The expectations fix the layout as
 * four 64-bit limbs, with limb 0 least significant.
 */
#include "mrvd/common/u256.hpp"

#include <gtest/gtest.h>

namespace mrvd {
namespace {

std::array<std::uint8_t, 32> counting_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  // Values 1 to 32 are distinct and nonzero, so a swapped or dropped byte changes some limb.
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

TEST(U256, ByteOrdersPlaceByteZeroAtOppositeEnds) {
  const auto bytes = counting_bytes();
  const U256 le = U256::from_le_bytes(bytes);
  EXPECT_EQ(le.limbs[0], 0x0807060504030201u);
  EXPECT_EQ(le.limbs[3], 0x201F1E1D1C1B1A19u);
  const U256 be = U256::from_be_bytes(bytes);
  EXPECT_EQ(be.limbs[3], 0x0102030405060708u);
  EXPECT_EQ(be.limbs[0], 0x191A1B1C1D1E1F20u);
  EXPECT_EQ(be.to_be_bytes(), bytes);
}

TEST(U256, ShiftsAcrossLimbs) {
  struct Case {
    U256 value;
    unsigned bits;
    U256 expected;
  };
  // Shifting 0xABCD by 60 straddles a limb boundary: the low digit D fills bits 60 to 63 of limb
  // 0, and 0xABC carries into limb 1.
  const Case cases[] = {
      {U256::from_u64(1), 0, U256::from_u64(1)},
      {U256::from_u64(1), 63, U256{{0x8000000000000000u, 0, 0, 0}}},
      {U256::from_u64(1), 64, U256{{0, 1, 0, 0}}},
      {U256::from_u64(0xFFFF), 208, U256{{0, 0, 0, 0xFFFFu << 16}}},
      {U256::from_u64(0x7FFFFF), 232, U256{{0, 0, 0, 0x7FFFFFull << 40}}},
      {U256::from_u64(0xFF), 248, U256{{0, 0, 0, 0xFF00000000000000u}}},
      {U256::from_u64(0xABCD), 60, U256{{0xD000000000000000u, 0xABC, 0, 0}}},
      {U256::from_u64(1), 255, U256{{0, 0, 0, 0x8000000000000000u}}},
      {U256::from_u64(0x3), 255, U256{{0, 0, 0, 0x8000000000000000u}}},  // the top bit falls off
      {U256{{1, 2, 3, 4}}, 128, U256{{0, 0, 1, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.shifted_left(c.bits), c.expected) << c.bits;
  }
}

TEST(U256, ComparesMostSignificantLimbFirst) {
  const U256 high_only{{0, 0, 0, 1}};
  // This is 2^192 - 1, one below high_only, so comparing from limb 0 upwards would reverse the
  // order.
  const U256 low_full{{~0ull, ~0ull, ~0ull, 0}};
  EXPECT_GT(high_only, low_full);
  EXPECT_LT(U256::from_u64(5), U256::from_u64(6));
  EXPECT_EQ(U256::from_u64(5), U256::from_u64(5));
  EXPECT_LE(U256::from_u64(5), U256::from_u64(5));
  EXPECT_TRUE(U256{}.is_zero());
  EXPECT_FALSE(high_only.is_zero());
}

TEST(U256Death, ShiftOfTheFullWidthIsAProgrammerError) {
  // The death test runs the shift in a child process and matches its stderr; 255 is the largest
  // shift tested above.
  EXPECT_DEATH((void)U256::from_u64(1).shifted_left(256), "256 bits or more");
}

}  // namespace
}  // namespace mrvd
