// ctest-labels: functional
#include "mrvd/app/version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mrvd/testing/process.hpp"

namespace {

TEST(Version, PrintsNameAndVersionOnStandardOutput) {
  const auto r = mrvd::testing::run_process(mrvd::testing::miner_binary(), {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "mrvd-miner " + std::string(mrvd::program_version) + "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
