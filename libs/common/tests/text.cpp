#include "mrvd/common/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mrvd {
namespace {

// One row per input: whether it is well-formed, what the lossy decoder makes
// of it, and what trimming leaves.
struct TextRow {
  // Printed when a check fails, to tell which row it came from.
  const char* name;
  std::string in;
  bool valid;
  std::string replaced;
  std::string trimmed;
};

// The three UTF-8 bytes of U+FFFD, used to count replacements in the expected strings.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, DecodesValidatesAndTrimsOneTable) {
  const TextRow rows[] = {
      {.name = "empty", .in = "", .valid = true, .replaced = "", .trimmed = ""},
      {.name = "ascii spaces",
       .in = " \t a b\r\n",
       .valid = true,
       .replaced = " \t a b\r\n",
       .trimmed = "a b"},
      {.name = "unicode spaces",
       .in = "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85",
       .valid = true,
       .replaced = "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85",
       .trimmed = "x"},
      {.name = "zero-width space is not white space",
       .in = "\xE2\x80\x8Bx",
       .valid = true,
       .replaced = "\xE2\x80\x8Bx",
       .trimmed = "\xE2\x80\x8Bx"},
      {.name = "four-byte and highest code point",
       .in = "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       .valid = true,
       .replaced = "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       .trimmed = "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {.name = "a literal U+FFFD stays", .in = kFffd, .valid = true, .replaced = kFffd, .trimmed = kFffd},
      // An overlong space is malformed, not a space, so trimming keeps it.
      {.name = "overlong space",
       .in = "\xC0\xA0x\xC0\xA0",
       .valid = false,
       .replaced = kFffd + kFffd + "x" + kFffd + kFffd,
       .trimmed = "\xC0\xA0x\xC0\xA0"},
      {.name = "overlong three-byte NBSP",
       .in = " \xE0\x82\xA0",
       .valid = false,
       .replaced = " " + kFffd + kFffd + kFffd,
       .trimmed = "\xE0\x82\xA0"},
      {.name = "surrogate",
       .in = "\xED\xA0\x80",
       .valid = false,
       .replaced = kFffd + kFffd + kFffd,
       .trimmed = "\xED\xA0\x80"},
      // WTF-8's forms of unpaired surrogates, which Windows names may hold,
      // are never text.
      {.name = "low surrogate",
       .in = "\xED\xBF\xBF",
       .valid = false,
       .replaced = kFffd + kFffd + kFffd,
       .trimmed = "\xED\xBF\xBF"},
      {.name = "pair written as two surrogates",
       .in = "\xED\xA0\xBD\xED\xB8\x80",
       .valid = false,
       .replaced = kFffd + kFffd + kFffd + kFffd + kFffd + kFffd,
       .trimmed = "\xED\xA0\xBD\xED\xB8\x80"},
      {.name = "above U+10FFFF",
       .in = "\xF4\x90\x80\x80",
       .valid = false,
       .replaced = kFffd + kFffd + kFffd + kFffd,
       .trimmed = "\xF4\x90\x80\x80"},
      {.name = "cut sequence is one replacement",
       .in = "a\xE2\x80",
       .valid = false,
       .replaced = "a" + kFffd,
       .trimmed = "a\xE2\x80"},
      {.name = "lone continuation byte before a space",
       .in = "\x80\xC2\xA0",
       .valid = false,
       .replaced = kFffd + "\xC2\xA0",
       .trimmed = "\x80"},
      {.name = "stray lead byte then a valid space",
       .in = "\xE2\xE2\x80\x80",
       .valid = false,
       .replaced = kFffd + "\xE2\x80\x80",
       .trimmed = "\xE2"},
      {.name = "bytes never in UTF-8",
       .in = "\xFF\xF5",
       .valid = false,
       .replaced = kFffd + kFffd,
       .trimmed = "\xFF\xF5"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_valid_utf8(row.in), row.valid) << row.name;
    EXPECT_EQ(replace_invalid_utf8(row.in), row.replaced) << row.name;
    EXPECT_EQ(trim_white_space(row.in), row.trimmed) << row.name;
  }
}

TEST(Text, EncodesEveryLengthAndDecodesItBack) {
  // The first and last code points of each encoded length, from one byte to four, so a boundary
  // off by one in the encoder shows up.
  for (const char32_t cp :
       {U'\x00', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string out;
    append_utf8(out, cp);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(out, pos), cp);
    // The decoder must have used every byte that was written, neither stopping early nor leaving
    // one behind.
    EXPECT_EQ(pos, out.size());
  }
}

// The characters beside A-Z and a-z matter because folding by flipping one bit would make @ equal
// to ` and [ equal to {.
TEST(Text, FoldsAsciiCaseOnly) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Row rows[] = {
      {"Cores", "cores", true},
      {"HOST", "host", true},
      {"", "", true},
      {"core", "cores", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"[", "{", false},
      {"@", "`", false},  // the bytes beside A-Z
  };
  for (const auto& row : rows) EXPECT_EQ(equals_ignoring_ascii_case(row.a, row.b), row.equal) << row.a;
  // The bytes of É come back unchanged, as do @ and [, while A and Z at the ends of the range are
  // folded.
  EXPECT_EQ(ascii_lower("AbZ@[\xC3\x89"), "abz@[\xC3\x89");
}

}  // namespace
}  // namespace mrvd
