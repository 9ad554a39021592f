// A forged count must never make the decoder reserve more than the input
// could fill: every allocation made while decoding is watched here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "mrvd/consensus/block.hpp"
#include "mrvd/consensus/transaction.hpp"
#include "mrvd/testing/allocations.hpp"
#include "transaction_golden.hpp"

namespace mrvd {
namespace {

using test::Wire;

// The largest single allocation made while `decode` reads `bytes`.
template <typename Decode>
std::size_t largest_allocation(const test::Bytes& bytes, Decode decode, std::string& error) {
  testing::AllocationWatch watch;
  {
    ByteReader reader(bytes);
    auto value = decode(reader);
    error = value ? "decoded" : value.error().message();
  }
  return watch.largest();
}

// Lists whose declared maximum, taken at its word, would reserve tens or
// hundreds of kilobytes; the inputs hold a few dozen bytes.
TEST(TransactionAllocation, ForgedCountsReserveNoMoreThanTheInputHolds) {
  struct Case {
    const char* name;
    test::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"outpoints", Wire().u32(1).u32(2000).zeros(40).out},
      {"outputs", Wire().u32(1).u32(0).u32(2000).zeros(60).out},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::size_t size = largest_allocation(c.bytes, decode_tx, error);
    EXPECT_EQ(error, "unexpected end of input") << c.name;
    EXPECT_LE(size, 1024u) << c.name;
  }
}

Wire block_up_to(int lists) {
  Wire w;
  w.zeros(217).u8(0);
  for (int i = 0; i < lists; ++i) w.u32(0);
  return w;
}

TEST(BlockAllocation, ForgedCountsReserveNoMoreThanTheInputHolds) {
  struct Case {
    const char* name;
    test::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"transactions", block_up_to(0).u32(62'500).zeros(8).out},
      {"attestations", block_up_to(3).u32(64).zeros(100).out},
      {"signed attestation keys", block_up_to(4).u32(1).u32(64).zeros(100).out},
      {"evidence entries", block_up_to(4).u32(1).u32(0).zeros(184).u32(0).zeros(184).u32(128).zeros(100).out},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::size_t size = largest_allocation(c.bytes, decode_block, error);
    EXPECT_EQ(error, "unexpected end of input") << c.name;
    // The input itself is the largest thing the decoder may ever need room for.
    EXPECT_LE(size, c.bytes.size()) << c.name;
  }
}

}  // namespace
}  // namespace mrvd
