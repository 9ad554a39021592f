/*
 * Checks the conversion of UTF-8 text to a path and back, and the decision from text alone whether
 * a path is absolute, with one table of expected answers per platform.
 */
#include "mrvd/platform/paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Paths, Utf8TextRoundTripsThroughAPath) {
  for (const char* text : {"mrvd-miner.toml", "Jos\xc3\xa9/\xe6\x8c\x96\xe7\x9f\xbf.toml", "a b/c"}) {
    EXPECT_EQ(mrvd::path_to_utf8(mrvd::path_from_utf8(text)), text);
  }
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
