// ctest-labels: vectors
#include "mrvd/consensus/bech32m.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <variant>
#include <vector>

#include "mrvd/consensus/address.hpp"
#include "mrvd/testing/vectors.hpp"

namespace mrvd {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

TEST(Bech32mVectors, ValidStringsDecodeAndReencode) {
  const auto vectors = testing::load_vectors("bech32m.json");
  // An empty list would let the loop below pass without checking anything, so the test stops here
  // instead.
  ASSERT_FALSE(vectors.at("valid").empty());
  for (const auto& row : vectors.at("valid")) {
    const auto text = row.at("string").get<std::string>();
    const auto decoded = bech32m_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().message();
    EXPECT_EQ(decoded->hrp, row.at("hrp").get<std::string>()) << text;
    const auto encoded = bech32m_encode(decoded->hrp, decoded->data);
    ASSERT_TRUE(encoded.has_value()) << text;
    // Encoding writes lower case, so a vector given in upper case comes back as its lower-case
    // form, not as the original text.
    EXPECT_EQ(*encoded, lower(text));
  }
}

TEST(Bech32mVectors, InvalidStringsAreRefused) {
  const auto vectors = testing::load_vectors("bech32m.json");
  ASSERT_FALSE(vectors.at("invalid").empty());
  for (const auto& row : vectors.at("invalid")) {
    const auto text = row.at("string").get<std::string>();
    EXPECT_FALSE(bech32m_decode(text).has_value())
        << text << " (" << row.at("reason").get<std::string>() << ")";
  }
}

// These texts must get as far as the checksum step. Checking the kind, not just the refusal, shows
// that nothing earlier turned them away.
TEST(Bech32mVectors, Bech32ChecksumsFailTheBech32mCheck) {
  const auto vectors = testing::load_vectors("bech32m.json");
  ASSERT_FALSE(vectors.at("bech32_not_bech32m").empty());
  for (const auto& row : vectors.at("bech32_not_bech32m")) {
    const auto text = row.get<std::string>();
    const auto decoded = bech32m_decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().kind, Bech32mError::Kind::BadChecksum) << text;
  }
}

TEST(Bech32mVectors, AddressDecodingKeepsTheGenericVerdict) {
  const auto vectors = testing::load_vectors("bech32m.json");
  // Valid texts pass the text and network steps and fail, if at all, on content.
  for (const auto& row : vectors.at("valid")) {
    const auto text = row.at("string").get<std::string>();
    // Passing the vector's own hrp as the expected prefix rules out a network mismatch, so a
    // failure here can come from the content alone.
    const auto payload = decode_address(text, row.at("hrp").get<std::string>());
    if (!payload) {
      EXPECT_TRUE(std::holds_alternative<AddressError::WrongLength>(payload.error().value) ||
                  std::holds_alternative<AddressError::UnsupportedVersion>(payload.error().value))
          << text << ": " << payload.error().message();
    }
  }
  std::vector<std::string> refused;
  for (const auto& row : vectors.at("invalid")) {
    refused.push_back(row.at("string").get<std::string>());
  }
  for (const auto& row : vectors.at("bech32_not_bech32m")) {
    refused.push_back(row.get<std::string>());
  }
  for (const auto& text : refused) {
    // The prefix `a` is valid, so the prefix check cannot answer first. Many of these texts may
    // not start with it, yet the text error is still required, because the text is judged before
    // the network.
    const auto payload = decode_address(text, "a");
    ASSERT_FALSE(payload.has_value()) << text;
    EXPECT_EQ(payload.error().message(), "not a valid Morvaine address (bad characters or checksum)") << text;
  }
}

TEST(Bech32mDecode, ReportsWhyATextIsRefused) {
  using Kind = Bech32mError::Kind;
  struct Case {
    std::string text;
    Kind kind;
  };
  // Several rows are one step from valid or from another error. `a1lqfn3` has five characters
  // after the separator, one short of a checksum, while `a1lqfn3q` has six and so reaches the
  // checksum comparison. The row with 84 letters breaks the hrp limit of 83 at a total of 91
  // characters, far below the length limit. The row with 1022 q has 1024 characters, one too many,
  // and must report its length.
  const Case cases[] = {
      {"a1lqfn3\xc3\xa9", Kind::NotAscii},
      {"A1lqfn3a", Kind::MixedCase},
      {"qyrz8wqd2c9m", Kind::NoSeparator},
      {"a1lqfnba", Kind::InvalidDataCharacter},
      {"a1lqfnoa", Kind::InvalidDataCharacter},
      {"1qyrz8wqd2c9m", Kind::InvalidHrp},
      {"a b1lqfn3a", Kind::InvalidHrp},
      {std::string(84, 'a') + "1qqqqqq", Kind::InvalidHrp},
      {"a1" + std::string(1022, 'q'), Kind::TooLong},
      {"a1lqfn3", Kind::ChecksumTooShort},
      {"a1lqfn3q", Kind::BadChecksum},
  };
  for (const auto& c : cases) {
    const auto decoded = bech32m_decode(c.text);
    // The loop must stop on an accepted text, because reading error() from a result that holds a
    // value is undefined.
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.text << ": " << decoded.error().message();
  }
}

TEST(Bech32mDecode, AcceptsTextsUpToTheLongLimit) {
  // Longer than the 90 characters of the original layout.
  for (const std::size_t data_length : {84u, 200u, 1023u - 2u - 6u}) {
    const std::vector<std::uint8_t> data(data_length, 7);
    const auto text = bech32m_encode("a", data);
    ASSERT_TRUE(text.has_value());
    ASSERT_LE(text->size(), kBech32mMaxLength);
    const auto decoded = bech32m_decode(*text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->data, data);
  }
  // 1016 groups would give 1024 characters, one over the limit, so encoding refuses what decoding
  // would not accept.
  const std::vector<std::uint8_t> too_many(1023 - 2 - 6 + 1, 0);
  EXPECT_EQ(bech32m_encode("a", too_many).error().kind, Bech32mError::Kind::TooLong);
}

TEST(Bech32mDecode, UpperCaseTextGivesLowerCaseHrp) {
  // The 38 characters after the separator are 32 data groups and six of checksum.
  const auto decoded = bech32m_decode("ABCDEF1L7AUM6ECHK45NJ3S0WDVT2FG8X9YRZPQZD3RYX");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->hrp, "abcdef");
  EXPECT_EQ(decoded->data.size(), 32u);
}

TEST(Bech32mEncode, RefusesBadHrpAndDataValues) {
  // 31 is the largest value that fits in five bits, so 32 is the first one refused.
  const std::uint8_t ok[] = {0, 31};
  const std::uint8_t bad[] = {0, 32};
  EXPECT_EQ(bech32m_encode("", ok).error().kind, Bech32mError::Kind::InvalidHrp);
  EXPECT_EQ(bech32m_encode("aB", ok).error().kind, Bech32mError::Kind::InvalidHrp);
  EXPECT_EQ(bech32m_encode("a", bad).error().kind, Bech32mError::Kind::InvalidDataValue);
  // An hrp wholly in upper case is lowered, whereas the mixed `aB` above is an error.
  EXPECT_EQ(bech32m_encode("ABC", ok).value().substr(0, 4), "abc1");
}

TEST(Regroup, EightToFivePadsAndFiveToEightDropsLeftovers) {
  const std::uint8_t bytes[] = {0xff, 0x01};
  // 11111111 00000001 -> 11111 11100 00000 1(0000)
  EXPECT_EQ(regroup_8_to_5(bytes), (std::vector<std::uint8_t>{31, 28, 0, 16}));
  // Left-over bits are dropped even when they are not zero.
  const std::uint8_t groups[] = {31, 28, 0, 17};
  // The last group, 17, is 10001: its top bit completes the byte 0x01 and the remaining 0001 is
  // dropped. The strict inverse would have 16 there.
  EXPECT_EQ(regroup_5_to_8(groups), (std::vector<std::uint8_t>{0xff, 0x01}));
  // Five bits never complete a byte, so the result is empty and no error is raised.
  const std::uint8_t one_group[] = {31};
  EXPECT_TRUE(regroup_5_to_8(one_group).empty());
  EXPECT_TRUE(regroup_8_to_5({}).empty());
}

}  // namespace
}  // namespace mrvd
