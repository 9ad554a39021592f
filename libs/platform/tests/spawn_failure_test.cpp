/*
 * Checks in a GoogleTest death test that a failed thread spawn ends the process with code 2.
 */
#include "mrvd/platform/spawn_failure.hpp"

#include <gtest/gtest.h>

namespace mrvd {
namespace {

TEST(SpawnFailure, EndsTheProgramWithItsLineAndExitCodeTwo) {
  EXPECT_EXIT(exit_on_failed_thread_spawn(), ::testing::ExitedWithCode(2),
              "^error: failed to spawn thread\n$");
}

}  // namespace
}  // namespace mrvd
