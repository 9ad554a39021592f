// ctest-labels: functional
#include <gtest/gtest.h>

#include "mrvd/testing/process.hpp"

namespace {

TEST(Version, PrintsNameAndVersionOnStandardOutput) {
  const auto r = mrvd::testing::run_process(mrvd::testing::miner_binary(), {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "mrvd-miner 0.2.4\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
