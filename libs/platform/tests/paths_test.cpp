#include "mrvd/platform/paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Paths, Utf8TextRoundTripsThroughAPath) {
  for (const char* text : {"mrvd-miner.toml", "Jos\xc3\xa9/\xe6\x8c\x96\xe7\x9f\xbf.toml", "a b/c"}) {
    EXPECT_EQ(mrvd::path_to_utf8(mrvd::path_from_utf8(text)), text);
  }
}

// A name with an unpaired surrogate, as program_arguments and
// environment_variable give it: WTF-8 on Windows. On Linux the same bytes are
// simply a name that is not UTF-8. Either way the path is exactly that name,
// and a message shows it without putting another name in its place.
TEST(Paths, ANameThatIsNotUnicodeIsUsedExactly) {
  const std::string text =
      "a\xED\xA0\x80"
      "b.toml";
  const std::filesystem::path path = mrvd::path_from_utf8(text);
#ifdef _WIN32
  EXPECT_EQ(path.native(),
            L"a\xD800"
            L"b.toml");
  EXPECT_EQ(mrvd::path_to_utf8(path), "a<U+D800>b.toml");
#else
  EXPECT_EQ(path.native(), text);
  EXPECT_EQ(mrvd::path_to_utf8(path), text);
#endif
}

TEST(Paths, AbsoluteTextFollowsTheSystemsRule) {
  struct Row {
    const char* text;
    bool absolute;
  };
#ifdef _WIN32
  // A drive letter needs a separator after it: C:Users is relative to the current folder of drive
  // C. Two bare backslashes name no server, and a digit is no drive letter.
  const Row rows[] = {{"C:\\Users\\u", true},
                      {"c:/Users/u", true},
                      {"\\\\server\\share", true},
                      {"\\\\?\\C:\\u", true},
                      {"//server/share", true},
                      {"\\Users\\u", false},
                      {"C:Users", false},
                      {"C:", false},
                      {"Users\\u", false},
                      {"", false},
                      {"\\\\", false},
                      {"1:\\u", false}};
#else
  const Row rows[] = {{"/home/u", true}, {"/", true}, {"home/u", false}, {"", false}, {"C:\\Users", false}};
#endif
  for (const auto& row : rows) EXPECT_EQ(mrvd::is_absolute_path_text(row.text), row.absolute) << row.text;
}

}  // namespace
