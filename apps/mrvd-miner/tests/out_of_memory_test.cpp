/*
 * Runs small bodies through exit_code_catching_out_of_memory and checks both the returned code and
 * what reached stderr. A normal result passes through silently, an allocation failure becomes one
 * error line with code 2, and other exceptions keep going up to the caller.
 */
#include "mrvd/app/out_of_memory.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

TEST(OutOfMemory, BecomesOneErrorLineAndExitCode2) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int exit_code;
    const char* err;
  };
  // std::bad_array_new_length derives from std::bad_alloc, so both must give the same line and
  // code.
  const Case cases[] = {
      {.name = "a body that ends normally", .body = [] { return 0; }, .exit_code = 0, .err = ""},
      {.name = "its own exit code", .body = [] { return 3; }, .exit_code = 3, .err = ""},
      {.name = "out of memory",
       .body = []() -> int { throw std::bad_alloc(); },
       .exit_code = 2,
       .err = "error: out of memory\n"},
      {.name = "an array too long to allocate",
       .body = []() -> int { throw std::bad_array_new_length(); },
       .exit_code = 2,
       .err = "error: out of memory\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const int code = mrvd::exit_code_catching_out_of_memory(c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(code, c.exit_code) << c.name;
  }
}

TEST(OutOfMemory, OtherFailuresAreNotTakenForIt) {
  // The exception must leave the function unchanged; turning it into an exit code would hide an
  // unrelated failure.
  EXPECT_THROW(static_cast<void>(mrvd::exit_code_catching_out_of_memory(
                   []() -> int { throw std::runtime_error("not memory"); })),
               std::runtime_error);
}

}  // namespace
