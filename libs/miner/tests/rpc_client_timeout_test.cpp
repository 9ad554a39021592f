// ctest-labels: slow
#include <gtest/gtest.h>

#include <chrono>

#include "mrvd/miner/rpc_client.hpp"
#include "mrvd/testing/test_node.hpp"

namespace mrvd {
namespace {

using testing::NodeAnswer;
using testing::TestNode;
using namespace std::chrono_literals;

TEST(RpcClientTimeout, ANodeThatNeverAnswersFailsAfterTenSeconds) {
  TestNode node;
  auto client = rpc_client_new(node.url(), "", "rmrvd");
  // The 30 s stall is longer than the 25 s upper bound below, so a client that merely waited the
  // node out would fail the test.
  node.push_answer(NodeAnswer::stall(30s));
  const auto start = std::chrono::steady_clock::now();
  auto got = client->tip_height();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("could not reach the node: ")) << got.error().message();
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 25s);
}

TEST(RpcClientTimeout, ABodyThatStopsComingFailsAfterTenSeconds) {
  TestNode node;
  auto client = rpc_client_new(node.url(), "", "rmrvd");
  // This time the node does begin to answer, so the error must name the reading of the reply and
  // not the reaching of the node. The two prefixes tell a caller in which phase the time ran out.
  node.push_answer(NodeAnswer::cut_short(5, false, 30s));
  const auto start = std::chrono::steady_clock::now();
  auto got = client->tip_height();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("could not read the node's reply: "))
      << got.error().message();
  EXPECT_GE(took, 10s);
  // Below the 30 s pause, so the client's own limit must have ended the call.
  EXPECT_LT(took, 25s);
}

}  // namespace
}  // namespace mrvd
