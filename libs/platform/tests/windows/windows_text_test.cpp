#include "mrvd/platform/windows_text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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
