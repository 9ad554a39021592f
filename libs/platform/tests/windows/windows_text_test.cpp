#include "mrvd/platform/windows_text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mrvd/platform/environment.hpp"

namespace {

constexpr std::uint32_t english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr std::uint32_t system_language = 0;

struct LookupCase {
  const char* name;
  std::uint32_t code;
  std::wstring english = {};  // empty: no English texts installed
  std::wstring system = {};   // what the system's own language gives
  std::string want;
  std::vector<std::uint32_t> asked = {};
};

TEST(WindowsErrorText, EnglishThenTheSystemsLanguageThenTheNumber) {
  const std::vector<LookupCase> cases = {
      {.name = "English installed",
       .code = ERROR_INVALID_FUNCTION,
       .english = L"Incorrect function.\r\n",
       .system = L"Funci\u00f3n incorrecta.\r\n",
       .want = "Incorrect function",
       .asked = {english}},
      {.name = "no English texts",
       .code = ERROR_INVALID_FUNCTION,
       .system = L"Funci\u00f3n incorrecta.\r\n",
       .want = "Funci\u00f3n incorrecta",
       .asked = {english, system_language}},
      {.name = "no text in any language",
       .code = 0x2000'0001,
       .want = "Windows error 536870913",
       .asked = {english, system_language}},
      {.name = "a code with a POSIX counterpart never asks",
       .code = ERROR_ACCESS_DENIED,
       .english = L"Access is denied.\r\n",
       .system = L"Acceso denegado.\r\n",
       .want = "Permission denied",
       .asked = {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> asked;
    const auto lookup = [&](std::uint32_t code, std::uint32_t language) {
      EXPECT_EQ(code, c.code) << c.name;
      asked.push_back(language);
      return language == english ? c.english : language == system_language ? c.system : std::wstring();
    };
    EXPECT_EQ(mrvd::windows_error_text(c.code, lookup), c.want) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// The system's own lookup, whatever language this system has.
TEST(WindowsErrorText, TheSystemsTextsLoseTheirFullStopAndUnknownCodesGiveTheNumber) {
  const std::string text = mrvd::windows_error_text(ERROR_INVALID_FUNCTION);
  ASSERT_NE(text, "Windows error 1");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::string(".\r\n ").find(text.back()), std::string::npos) << text;
  EXPECT_EQ(mrvd::windows_error_text(0x2000'0001), "Windows error 536870913");
}

}  // namespace

namespace {

// One UTF-16 string as the system may give it, its WTF-8 and what a message
// shows of it. Literals are split where a hex escape would swallow the next letter.
struct WideRow {
  const char* what;
  std::wstring wide;
  std::string wtf8;
  std::string shown;
  bool well_formed;
};

TEST(WindowsText, Wtf8CarriesEveryUtf16StringExactly) {
  const WideRow rows[] = {
      {.what = "empty", .wide = L"", .wtf8 = "", .shown = "", .well_formed = true},
      {.what = "ascii", .wide = L"a.toml", .wtf8 = "a.toml", .shown = "a.toml", .well_formed = true},
      {.what = "two- and three-byte characters",
       .wide = L"Jos\x00E9/\x6316",
       .wtf8 = "Jos\xC3\xA9/\xE6\x8C\x96",
       .shown = "Jos\xC3\xA9/\xE6\x8C\x96",
       .well_formed = true},
      {.what = "valid pair",
       .wide = L"\xD83D\xDE00",
       .wtf8 = "\xF0\x9F\x98\x80",
       .shown = "\xF0\x9F\x98\x80",
       .well_formed = true},
      {.what = "lone high",
       .wide = L"a\xD800"
               L"b",
       .wtf8 = "a\xED\xA0\x80"
               "b",
       .shown = "a<U+D800>b",
       .well_formed = false},
      {.what = "lone low",
       .wide = L"\xDFFF.toml",
       .wtf8 = "\xED\xBF\xBF.toml",
       .shown = "<U+DFFF>.toml",
       .well_formed = false},
      {.what = "reversed pair",
       .wide = L"\xDE00\xD83D",
       .wtf8 = "\xED\xB8\x80\xED\xA0\xBD",
       .shown = "<U+DE00><U+D83D>",
       .well_formed = false},
      {.what = "high at the end",
       .wide = L"x\xDBFF",
       .wtf8 = "x\xED\xAF\xBF",
       .shown = "x<U+DBFF>",
       .well_formed = false},
      {.what = "lone high before a valid pair",
       .wide = L"\xD800\xD83D\xDE00",
       .wtf8 = "\xED\xA0\x80\xF0\x9F\x98\x80",
       .shown = "<U+D800>\xF0\x9F\x98\x80",
       .well_formed = false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(mrvd::wtf8_from_wide(row.wide), row.wtf8) << row.what;
    EXPECT_EQ(mrvd::wide_from_wtf8(row.wtf8), row.wide) << row.what;
    EXPECT_EQ(mrvd::shown_text(row.wide), row.shown) << row.what;
    // Text that must be valid is refused whole, never patched.
    EXPECT_EQ(mrvd::narrow(row.wide), row.well_formed ? row.wtf8 : "") << row.what;
    EXPECT_EQ(mrvd::widen(row.wtf8), row.well_formed ? row.wide : L"") << row.what;
  }
}

TEST(WindowsText, BytesThatAreNotWtf8AreRefused) {
  for (const std::string bytes : {
           "\xED\xA0\xBD\xED\xB8\x80",  // a pair written as two surrogates
           "a\xFF",
           "\xC0\xA0",  // overlong space
           "\xED\xA0",  // a cut surrogate
           "\xE2\x82",  // a cut character
           "\xE2\xED\xA0\x80",
           "\xF4\x90\x80\x80",  // above U+10FFFF
       }) {
    EXPECT_EQ(mrvd::wide_from_wtf8(bytes), std::nullopt) << testing::PrintToString(bytes);
    EXPECT_EQ(mrvd::widen(bytes), L"") << testing::PrintToString(bytes);
  }
}

TEST(WindowsText, EnvironmentValuesKeepLoneSurrogates) {
  const wchar_t* name = L"MRVD_WINDOWS_TEXT_TEST";
  ASSERT_NE(SetEnvironmentVariableW(name,
                                    L"C:\\a\xD800"
                                    L"b"),
            0);
  EXPECT_EQ(mrvd::environment_variable("MRVD_WINDOWS_TEXT_TEST"),
            "C:\\a\xED\xA0\x80"
            "b");
  ASSERT_NE(SetEnvironmentVariableW(name, L""), 0);
  EXPECT_EQ(mrvd::environment_variable("MRVD_WINDOWS_TEXT_TEST"), "");
  ASSERT_NE(SetEnvironmentVariableW(name, nullptr), 0);
  EXPECT_EQ(mrvd::environment_variable("MRVD_WINDOWS_TEXT_TEST"), std::nullopt);
}

}  // namespace
