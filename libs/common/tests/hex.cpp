/*
 * Checks hex conversion in both directions, including digit order, letter case and the inputs that
 * must be refused.
 */
#include "mrvd/common/hex.hpp"

#include <gtest/gtest.h>

namespace mrvd {
namespace {

TEST(Hex, EncodesLowerCaseInByteOrder) {
  const ByteBuffer bytes = {0x00, 0x0A, 0xFF, 0x5C};
  EXPECT_EQ(to_hex(bytes), "000aff5c");
  EXPECT_EQ(to_hex({}), "");
}

TEST(Hex, DecodesEitherCaseAndRefusesBadText) {
  EXPECT_EQ(from_hex("000AfF5c").value(), (ByteBuffer{0x00, 0x0A, 0xFF, 0x5C}));
  EXPECT_EQ(from_hex("").value(), ByteBuffer{});
  // Covers odd lengths, letters past f, and the spaces and signs that number parsers such as
  // strtol would skip or accept.
  for (const char* bad : {"0", "abc", "0g", "zz", " 00", "00 ", "+1"}) {
    EXPECT_FALSE(from_hex(bad)) << bad;
  }
}

TEST(Hex, HashNeedsExactly64DigitsAndKeepsTextOrder) {
  const std::string text = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const auto hash = hash_from_hex(text);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->bytes[0], 0x00);
  EXPECT_EQ(hash->bytes[1], 0x11);
  EXPECT_EQ(hash->bytes[31], 0xFF);
  EXPECT_EQ(to_hex(hash->bytes), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  // Wrong lengths on both sides, 62 and 66 digits, then the right length with a bad last
  // character.
  EXPECT_FALSE(hash_from_hex(text.substr(0, 62)));
  EXPECT_FALSE(hash_from_hex(text + "00"));
  EXPECT_FALSE(hash_from_hex(text.substr(0, 63) + "x"));
}

}  // namespace
}  // namespace mrvd
