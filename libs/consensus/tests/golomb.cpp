#include "mrvd/consensus/golomb.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mrvd {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GolombRiceEncode, CodesDifferencesWithNineteenRemainderBits) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
    Bytes expected;
  };
  const Case cases[] = {
      {"no values, no bytes", {}, {}},
      // 0 | 000 0000 0000 0000 0001 | 0000 padding: three bytes.
      {"one value below 2^19", {1}, {0x00, 0x00, 0x10}},
      {"largest value with a zero quotient", {(1u << 19) - 1}, {0x7f, 0xff, 0xf0}},
      // 1 0 | nineteen zeros: 21 bits.
      {"difference of exactly 2^19", {1u << 19}, {0x80, 0x00, 0x00}},
      // 1110 | 19 bits of 5 | one padding bit.
      {"quotient three", {(3ull << 19) + 5}, {0xe0, 0x00, 0x0a}},
      // Two zero differences: a zero-bit and 19 zero bits, twice (40 bits).
      {"equal values code a zero difference", {0, 0}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      // 0|0000000000000000011 then d = 4: 0|0000000000000000100, 40 bits.
      {"differences, not values", {3, 7}, {0x00, 0x00, 0x30, 0x00, 0x04}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(golomb_rice_encode(c.values, kGolombRiceBits), c.expected) << c.name;
  }
}

TEST(GolombRiceEncode, QuotientRunsCrossByteBoundaries) {
  // Quotient 9: nine one-bits then a zero, then 19 remainder bits (29 bits).
  const std::vector<std::uint64_t> values{(9ull << 19) | 0x7ffff};
  EXPECT_EQ(golomb_rice_encode(values, kGolombRiceBits), (Bytes{0xff, 0xbf, 0xff, 0xf8}));
}

}  // namespace
}  // namespace mrvd
