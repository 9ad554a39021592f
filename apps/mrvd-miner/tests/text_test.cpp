#include "mrvd/app/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a b\t\r\n", "a b"},
      {"\xc2\xa0\xe3\x80\x80x\xe2\x80\xa8\xc2\x85", "x"},  // NBSP, ideographic space, line separator, NEL
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                  // a zero-width space is not white space
      {" \x0b\x0c ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mrvd::trim_to_owned(c.in), c.out) << c.in;
}

// Every code point of Unicode's White_Space property is trimmed; look-alikes
// outside it (zero-width space, byte-order mark, Mongolian vowel separator) stay.
TEST(Text, TrimKnowsTheWholeWhiteSpaceProperty) {
  const char32_t white[] = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,   0xa0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
  const char32_t other[] = {0x08, 0x1c, 0x7f, 0x180e, 0x200b, 0x2060, 0xfeff};
  const auto utf8 = [](char32_t cp) {
    std::string out;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
  };
  for (const char32_t cp : white) {
    const std::string w = utf8(cp);
    EXPECT_EQ(mrvd::trim_to_owned(w + "a" + w + "b" + w + w), "a" + w + "b")
        << std::hex << static_cast<std::uint32_t>(cp);
  }
  for (const char32_t cp : other) {
    const std::string o = utf8(cp);
    EXPECT_EQ(mrvd::trim_to_owned(" " + o + "a" + o + " "), o + "a" + o)
        << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Text, BlankValuesBecomeAbsent) {
  EXPECT_EQ(mrvd::keep_if_not_blank(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(mrvd::keep_if_not_blank(std::string(" x ")), " x ");
  EXPECT_EQ(mrvd::keep_if_not_blank(std::nullopt), std::nullopt);
}

TEST(Text, CharactersAreCodePoints) {
  EXPECT_EQ(mrvd::count_chars("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(mrvd::count_distinct_chars("\xc3\xa9t\xc3\xa9"), 2u);
  EXPECT_EQ(mrvd::count_distinct_chars("aabbccddeeffgghh"), 8u);
}

TEST(Text, UrlPasswordsAreHidden) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"http://user:secret@127.0.0.1:39332/", "http://user:***@127.0.0.1:39332/"},
      {"http://user:a:b@c@host/p@q", "http://user:***@host/p@q"},
      {"http://user@host/", "http://user@host/"},
      {"http://host/?a=b:c@d", "http://host/?a=b:c@d"},
      {"no scheme:x@y", "no scheme:***@y"},
      {"user:secret@127.0.0.1:39332/", "user:***@127.0.0.1:39332/"},
      {"127.0.0.1:39332/a:b@c", "127.0.0.1:39332/a:b@c"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrvd::redact_url_password(c.in), c.out);
}

}  // namespace
