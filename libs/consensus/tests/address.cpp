/*
 * Checks encode_address and decode_address against fixed reference texts and against each other,
 * and pins the order in which decoding refuses bad input. That order is the expected prefix, then
 * the text with its checksum, then the network, the version byte and the content length, so an
 * input with several faults reports the earliest. One counting payload feeds the reference texts,
 * and many refusal cases are small alterations of its main text. Where the content itself has to
 * be wrong, text_with_content wraps it in a correct checksum so that the earlier steps let it
 * through.
 */
#include "mrvd/consensus/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrvd/consensus/bech32m.hpp"

namespace mrvd {
namespace {

// Each byte holds its own index, so a swapped, shifted or dropped byte changes the result, which
// an all-zero payload would not show.
AddressPayload counting_payload() {
  AddressPayload payload{};
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(i);
  }
  return payload;
}

// Payload 00 01 .. 1f under each prefix, written by a separate reference
// implementation of the published bech32m algorithm.
constexpr std::string_view kMainCounting = "mrvd1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7vtnae4";
// The data characters equal those of the main text and just the last six differ, because the
// prefix is part of what the checksum covers. Replacing a prefix by hand therefore gives a
// checksum failure, not a text for another network.
constexpr std::string_view kTestCounting =
    "tmrvd1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7n28777";
constexpr std::string_view kRegCounting = "rmrvd1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7jxjvwa";

// A checksummed text under `hrp` whose data content is `content`.
std::string text_with_content(std::string_view hrp, const std::vector<std::uint8_t>& content) {
  // Neither the version byte nor the length of the content is looked at here, which lets tests
  // build wrong addresses with a right checksum. A refused `hrp` makes value() throw instead of
  // yielding a bad text.
  return bech32m_encode(hrp, regroup_8_to_5(content)).value();
}

// Digits stay as they are, so the separator 1 and the digits in the data part survive.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

TEST(EncodeAddress, MatchesReferenceTexts) {
  struct Case {
    std::string_view prefix;
    std::string_view text;
  };
  const Case cases[] = {{"mrvd", kMainCounting}, {"tmrvd", kTestCounting}, {"rmrvd", kRegCounting}};
  for (const auto& c : cases) {
    const auto text = encode_address(c.prefix, counting_payload());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    // One version byte and 32 payload bytes are 264 bits, which take 53 characters; the separator
    // and six checksum characters make 60.
    EXPECT_EQ(text->size(), c.prefix.size() + 60);
    const auto payload = decode_address(*text, c.prefix);
    ASSERT_TRUE(payload.has_value()) << payload.error().message();
    EXPECT_EQ(*payload, counting_payload());
  }
  EXPECT_EQ(encode_address("mrvd", AddressPayload{}).value(),
            "mrvd1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqdq0ekt");
  // An upper-case prefix is accepted, but the text comes out in lower case.
  EXPECT_EQ(encode_address("MRVD", counting_payload()).value(), kMainCounting);
}

TEST(DecodeAddress, CaseRules) {
  const auto upper_text = upper(kMainCounting);
  EXPECT_EQ(decode_address(upper_text, "mrvd").value(), counting_payload());
  EXPECT_EQ(decode_address(kMainCounting, "MRVD").value(), counting_payload());
  std::string mixed(kMainCounting);
  // Index 10 holds the letter q. The subtraction needs a lower-case letter there; on a digit it
  // would produce an unrelated character and test something else.
  mixed[10] = static_cast<char>(mixed[10] - 'a' + 'A');
  EXPECT_EQ(decode_address(mixed, "mrvd").error(), AddressError{AddressError::NotAddress{}});
  // The expected prefix obeys the same case rule.
  EXPECT_EQ(decode_address(kMainCounting, "Mrvd").error(), AddressError{AddressError::InvalidPrefix{}});
}

TEST(DecodeAddress, ErrorsAndTheirTexts) {
  const std::string main_text(kMainCounting);
  std::string changed = main_text;
  // The replacement must differ from what is there: the g at index 20 becomes q. Both belong to
  // the bech32 alphabet, so the checksum is what fails.
  changed[20] = changed[20] == 'q' ? 'p' : 'q';
  std::string letter_b = main_text;
  // The bech32 alphabet leaves out b and o, so these two texts fail on a character before any
  // checksum is computed.
  letter_b[20] = 'b';
  std::string letter_o = main_text;
  letter_o[20] = 'o';
  // The same data under the bech32 checksum constant 1 (reference implementation).
  const std::string bech32_text = main_text.substr(0, main_text.size() - 6) + "ehr3uh";
  // 1024 characters with a correct bech32m checksum: refused for its length alone.
  const std::string text_1024 = "mrvd1" + std::string(1013, 'q') + "m34nu2";
  // 1023 characters with a correct checksum pass the text rules and fail on content.
  const std::string text_1023 = "mrvd1" + std::string(1012, 'q') + "pgkryq";

  const std::string not_address = "not a valid Morvaine address (bad characters or checksum)";
  const std::string wrong_length = "address payload has the wrong length";
  const std::string invalid_prefix = "invalid network prefix";

  // The version goes into the first byte and the rest is filler. The size check keeps a zero size
  // from writing into an empty vector.
  auto content = [](std::size_t size, std::uint8_t version) {
    std::vector<std::uint8_t> bytes(size, 0xab);
    if (size > 0) bytes[0] = version;
    return bytes;
  };

  struct Case {
    std::string text;
    std::string prefix;
    std::string message;
  };
  // Some rows sit on an edge. A prefix of 84 characters is one over the limit, and `mrvd1qqqqq`
  // has five characters where the checksum alone needs six. The prefixes `mrv` and `mrvdd` show
  // that the whole prefix is compared, not a common start. A single 5-bit group fills no byte, so
  // it counts as empty content and gives the length error.
  const Case cases[] = {
      // The prefix is checked before the text is looked at.
      {"", "", invalid_prefix},
      {main_text, "", invalid_prefix},
      {main_text, std::string(84, 'm'), invalid_prefix},
      {main_text, "mr vd", invalid_prefix},
      {main_text, "mrvd\x7f", invalid_prefix},
      {"garbage", "m\xc3\xa9", invalid_prefix},
      // Text rules and checksum.
      {"", "mrvd", not_address},
      {"mrvd", "mrvd", not_address},
      {changed, "mrvd", not_address},
      {letter_b, "mrvd", not_address},
      {letter_o, "mrvd", not_address},
      {bech32_text, "mrvd", not_address},
      {text_1024, "mrvd", not_address},
      {"1" + main_text.substr(5), "mrvd", not_address},
      {" " + main_text, "mrvd", not_address},
      {main_text + " ", "mrvd", not_address},
      {"mrvd1qqqqq", "mrvd", not_address},
      // Network.
      {main_text, "tmrvd", "address is for a different network (expected prefix `tmrvd`)"},
      {std::string(kTestCounting), "mrvd", "address is for a different network (expected prefix `mrvd`)"},
      {main_text, "TMRVD", "address is for a different network (expected prefix `TMRVD`)"},
      {main_text, "mrv", "address is for a different network (expected prefix `mrv`)"},
      {main_text, "mrvdd", "address is for a different network (expected prefix `mrvdd`)"},
      // Content: the version is checked before the length, whatever the length.
      {text_with_content("mrvd", content(33, 1)), "mrvd", "unsupported address version 1"},
      {text_with_content("mrvd", content(40, 1)), "mrvd", "unsupported address version 1"},
      {text_with_content("mrvd", content(1, 255)), "mrvd", "unsupported address version 255"},
      {text_with_content("mrvd", content(32, 0)), "mrvd", wrong_length},
      {text_with_content("mrvd", content(34, 0)), "mrvd", wrong_length},
      {text_with_content("mrvd", {}), "mrvd", wrong_length},
      {bech32m_encode("mrvd", std::vector<std::uint8_t>{0}).value(), "mrvd", wrong_length},
      {text_1023, "mrvd", wrong_length},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_address(c.text, c.prefix);
    ASSERT_FALSE(decoded.has_value()) << c.text << " / " << c.prefix;
    EXPECT_EQ(decoded.error().message(), c.message) << c.text << " / " << c.prefix;
    EXPECT_EQ(address_error_display(decoded.error()), c.message);
  }
}

TEST(DecodeAddress, ErrorsCarryTheirData) {
  // This prefix is both mixed in case and for another network; the case fault wins because the
  // prefix is checked first.
  EXPECT_EQ(decode_address(kMainCounting, "TMrvd").error(), AddressError{AddressError::InvalidPrefix{}});
  // The error keeps the expected prefix as the caller spelled it, not in lower case.
  EXPECT_EQ(decode_address(kMainCounting, "TMRVD").error(),
            AddressError{AddressError::WrongNetwork{"TMRVD"}});
  // 33 bytes is the right content length, which leaves the version as the one fault.
  std::vector<std::uint8_t> v7(33, 0);
  v7[0] = 7;
  EXPECT_EQ(decode_address(text_with_content("rmrvd", v7), "rmrvd").error(),
            AddressError{AddressError::UnsupportedVersion{7}});
}

TEST(DecodeAddress, LeftOverBitsAreNotChecked) {
  // 53 characters carry 265 bits: the last character's low bit is dropped,
  // whatever its value.
  std::vector<std::uint8_t> groups = regroup_8_to_5(std::vector<std::uint8_t>(33, 0));
  ASSERT_EQ(groups.size(), 53u);
  // 33 bytes fill 264 of the 265 bits, so this sets the single padding bit. The checksum is
  // computed afterwards and covers the change, which means two different valid texts decode to the
  // same payload.
  groups.back() |= 1;
  const auto text = bech32m_encode("mrvd", groups).value();
  EXPECT_EQ(decode_address(text, "mrvd").value(), AddressPayload{});
}

TEST(EncodeAddress, RefusesInvalidPrefixes) {
  for (const std::string_view prefix : {std::string_view(""), std::string_view("mr vd"),
                                        std::string_view("mRvd"), std::string_view("\x80")}) {
    const auto text = encode_address(prefix, counting_payload());
    ASSERT_FALSE(text.has_value()) << prefix;
    EXPECT_EQ(text.error().message(), "invalid network prefix");
  }
  // 83 characters is the longest prefix accepted, and 83 + 60 gives the 143 below. One more
  // character is refused.
  const std::string longest(83, 'x');
  const auto text = encode_address(longest, counting_payload());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 143u);
  EXPECT_EQ(decode_address(*text, longest).value(), counting_payload());
  EXPECT_FALSE(encode_address(std::string(84, 'x'), counting_payload()).has_value());
}

}  // namespace
}  // namespace mrvd
