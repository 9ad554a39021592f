/*
 * Pins the mapping between network names and Network values and the constants stored for each
 * network. Names are parsed, printed and parsed again, and network_params is checked field by
 * field and by address. Changing a prefix, port or genesis value makes these tests fail.
 */
#include "mrvd/consensus/network.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace mrvd {
namespace {

TEST(ParseNetworkName, AcceptsOnlyExactNames) {
  struct Case {
    std::string_view text;
    std::optional<Network> expected;
  };
  // Near misses rule out lax matching: " testne" has the same length as "testnet", and "mainnex"
  // differs only in its last character. The explicit length 8 keeps the trailing NUL inside the
  // view, which a plain literal would drop.
  const Case cases[] = {
      {"mainnet", Network::Mainnet},
      {"testnet", Network::Testnet},
      {"regtest", Network::Regtest},
      {"Mainnet", std::nullopt},
      {"REGTEST", std::nullopt},
      {" mainnet", std::nullopt},
      {"mainnet ", std::nullopt},
      {" testne", std::nullopt},
      {"main", std::nullopt},
      {"", std::nullopt},
      {std::string_view("mainnet\0", 8), std::nullopt},
      {"mainnex", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_network_name(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(NetworkName, RoundTripsThroughParse) {
  for (const Network n : {Network::Mainnet, Network::Testnet, Network::Regtest}) {
    EXPECT_EQ(parse_network_name(network_name(n)), n);
  }
  EXPECT_EQ(network_name(Network::Mainnet), "mainnet");
  EXPECT_EQ(network_name(Network::Testnet), "testnet");
  EXPECT_EQ(network_name(Network::Regtest), "regtest");
}

TEST(NetworkParams, RecordsHoldEachNetworksConstants) {
  struct Case {
    Network network;
    std::string_view prefix;
    std::uint16_t port;
    std::uint8_t regtest;
    // Needs 64 bits: the mainnet value 13911304134 is above the 32-bit maximum of 4294967295.
    std::uint64_t nonce;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {Network::Mainnet, "mrvd", 19332, 0, 13911304134u, 0x1d00ffff},
      {Network::Testnet, "tmrvd", 29332, 0, 10378553, 0x1e00ffff},
      {Network::Regtest, "rmrvd", 39332, 1, 1, 0x207fffff},
  };
  for (const auto& c : cases) {
    const NetworkParams& p = network_params(c.network);
    EXPECT_EQ(p.address_prefix, c.prefix);
    EXPECT_EQ(p.rpc_port, c.port);
    EXPECT_EQ(p.is_regtest, c.regtest);
    // One genesis time is expected for all three networks, so it is not a column of the table.
    EXPECT_EQ(p.genesis_time, 1791849600u);
    EXPECT_EQ(p.genesis_nonce, c.nonce);
    EXPECT_EQ(p.genesis_bits, c.bits);
  }
}

// Compares addresses, not contents: repeated calls must return a reference to the same object, and
// two networks must not share one.
TEST(NetworkParams, ReturnsTheSameStaticRecord) {
  EXPECT_EQ(&network_params(Network::Regtest), &network_params(Network::Regtest));
  EXPECT_NE(&network_params(Network::Mainnet), &network_params(Network::Testnet));
}

}  // namespace
}  // namespace mrvd
