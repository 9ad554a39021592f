#include "mrvd/app/text.hpp"

#include <gtest/gtest.h>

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
      {"no scheme:x@y", "no scheme:x@y"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrvd::redact_url_password(c.in), c.out);
}

}  // namespace
