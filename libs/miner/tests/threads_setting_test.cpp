/*
 * Pins down which texts parse_threads_setting accepts and the exact message for those it refuses.
 * Both sides are tables run through the parser: accepted texts are compared with the setting they
 * stand for, refused ones with an error that quotes them unchanged.
 */
#include "mrvd/miner/threads_setting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mrvd {
namespace {

struct Accepted {
  std::string text;
  ThreadsSetting want;
};

TEST(ParseThreadsSetting, AcceptsCoresAndCounts) {
  // White space around the value is dropped, Unicode kinds included, and letter case is ignored. A
  // count may have one plus sign and leading zeros. The largest is 2^64 - 1; one more is in the
  // refused table, so overflow is an error and doesn't wrap.
  const Accepted cases[] = {
      {"cores", ThreadsSetting::cores()},
      {"CoReS", ThreadsSetting::cores()},
      {" \tCORES\t ", ThreadsSetting::cores()},
      {"\u3000cores\u00a0", ThreadsSetting::cores()},
      {"\ncores\r\n", ThreadsSetting::cores()},
      {"8", ThreadsSetting::of_count(8)},
      {"  8 ", ThreadsSetting::of_count(8)},
      {"+8", ThreadsSetting::of_count(8)},
      {"0008", ThreadsSetting::of_count(8)},
      {"0", ThreadsSetting::of_count(0)},
      {"18446744073709551615", ThreadsSetting::of_count(18446744073709551615ULL)},
      {"\u20288\u2029", ThreadsSetting::of_count(8)},
  };
  for (const auto& c : cases) {
    const auto got = parse_threads_setting(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseThreadsSetting, RefusesEverythingElseQuotingTheTextAsReceived) {
  // Only ASCII digits count, and a stray byte after a good word spoils it.
  const std::string refused[] = {
      "core",
      "cores4",
      "c o r e s",
      "+",
      "-",
      "-1",
      "2.5",
      "8 threads",
      "0x10",
      "",
      "++8",
      "+-8",
      "8+",
      " - ",
      "١",
      "\xef\xbc\x98",  // Arabic-Indic one, full-width 8
      "18446744073709551616",
      "99999999999999999999",
      "cores\xc2",
      "\xe2\x80\x8b"
      "8",  // zero width space is no white space
      "\xc3\x9f"
      "cores",
  };
  for (const auto& text : refused) {
    const auto got = parse_threads_setting(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), text + " isn't a number of threads or \"cores\"");
  }
}

TEST(ParseThreadsSetting, MessageKeepsTheBlanksAroundARefusedValue) {
  const auto got = parse_threads_setting("  many\t");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "  many\t isn't a number of threads or \"cores\"");
  const auto empty = parse_threads_setting("");
  ASSERT_FALSE(empty.has_value());
  // With nothing to quote, the message starts with its own blank.
  EXPECT_EQ(empty.error().message(), " isn't a number of threads or \"cores\"");
}

}  // namespace
}  // namespace mrvd
