/*
 * Checks how text is cleaned and shortened by sanitize_untrusted_text: controls and bidi marks are
 * dropped, malformed UTF-8 becomes U+FFFD, and the rest is cut at a maximum number of code points.
 * The order shows in the results, since dropped characters neither use up the maximum nor bring
 * the ellipsis.
 */
#include <gtest/gtest.h>

#include <string>

#include "mrvd/miner/rpc_client.hpp"

namespace mrvd {
namespace {

const std::string ellipsis = "\u2026";

TEST(SanitizeUntrustedText, CutsAtTheMaximumWithAnEllipsis) {
  const std::string a250(250, 'a');
  EXPECT_EQ(sanitize_untrusted_text(a250, 200), std::string(200, 'a') + ellipsis);
  EXPECT_EQ(sanitize_untrusted_text(std::string(200, 'a'), 200), std::string(200, 'a'));
  // One over the maximum: the ellipsis comes on top of the 200, so the result has 201 code points.
  EXPECT_EQ(sanitize_untrusted_text(std::string(201, 'a'), 200), std::string(200, 'a') + ellipsis);
  EXPECT_EQ(sanitize_untrusted_text("", 200), "");
  EXPECT_EQ(sanitize_untrusted_text("abc", 0), ellipsis);
}

TEST(SanitizeUntrustedText, CountsCodePointsNotBytes) {
  std::string text;
  // This letter takes two bytes in UTF-8, so a byte count would cut after 100 of them.
  for (int i = 0; i < 201; ++i) text += "\u00e9";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\u00e9";
  EXPECT_EQ(sanitize_untrusted_text(text, 200), want + ellipsis);
  EXPECT_EQ(sanitize_untrusted_text("\U0001F600\U0001F600\U0001F600", 2), "\U0001F600\U0001F600" + ellipsis);
}

TEST(SanitizeUntrustedText, DropsControlsAndBidiMarksWithoutCountingThem) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), "ab"},
      {"a\x1f"
       "b\x7f"
       "c\u0080d\u009fe",
       "abcde"},
      {"\r\nline\ttab", "linetab"},
      {"x\u061cy\u200ez\u200f", "xyz"},
      {"\u202a1\u202b2\u202c3\u202d4\u202e5", "12345"},
      {"\u20666\u20677\u20688\u20699", "6789"},
      {"\u00a0\u200d\u2065\u202f\u2070", "\u00a0\u200d\u2065\u202f\u2070"},  // neighbours are kept
      {" ~\u061b\u061d\u200d\u2010\u2029\u206a", " ~\u061b\u061d\u200d\u2010\u2029\u206a"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_untrusted_text(c.in, 200), c.want);
  // Dropped characters after the last kept one never bring the ellipsis.
  EXPECT_EQ(sanitize_untrusted_text("ab\n\u202e", 2), "ab");
  EXPECT_EQ(sanitize_untrusted_text("ab\nc", 2), "ab" + ellipsis);
}

TEST(SanitizeUntrustedText, MalformedUtf8ReadsAsReplacementCharacters) {
  // The literal is split because "\xffb" would read as one hex escape.
  EXPECT_EQ(sanitize_untrusted_text("a\xff"
                                    "b",
                                    200),
            "a\ufffd"
            "b");
  // A sequence cut off at the end gives one replacement, while the surrogate below gives one for
  // each of its three bytes.
  EXPECT_EQ(sanitize_untrusted_text("\xe2\x82", 200), "\ufffd");
  EXPECT_EQ(sanitize_untrusted_text("\xed\xa0\x80", 200), "\ufffd\ufffd\ufffd");  // a surrogate
}

}  // namespace
}  // namespace mrvd
