/*
 * Translates between a network's enum value and its name, and looks up the fixed parameters that
 * belong to it. Unknown names are an ordinary result for the caller to handle, while an
 * out-of-range enum value ends the program.
 */
#include "mrvd/consensus/network.hpp"

#include <cstdlib>

namespace mrvd {
namespace {

constexpr NetworkParams kMainnet{
    .address_prefix = "mrvd",
    .rpc_port = 19332,
    .is_regtest = 0,
    .genesis_time = 1791849600,
    .genesis_nonce = 13911304134,
    .genesis_bits = 0x1d00ffff,
};

constexpr NetworkParams kTestnet{
    .address_prefix = "tmrvd",
    .rpc_port = 29332,
    .is_regtest = 0,
    .genesis_time = 1791849600,
    .genesis_nonce = 10378553,
    .genesis_bits = 0x1e00ffff,
};

constexpr NetworkParams kRegtest{
    .address_prefix = "rmrvd",
    .rpc_port = 39332,
    .is_regtest = 1,
    .genesis_time = 1791849600,
    .genesis_nonce = 1,
    .genesis_bits = 0x207fffff,
};

// The position of a name is the numeric value of its Network, since both lookups cast between the
// two. A reordered table would hand out the wrong network.
constexpr std::string_view kNames[] = {"mainnet", "testnet", "regtest"};

}  // namespace

std::optional<Network> parse_network_name(std::string_view name) noexcept {
  // All three names have seven characters, so a new name of another length needs this check
  // changed too.
  if (name.size() != 7) {
    return std::nullopt;
  }
  for (std::size_t id = 0; id < std::size(kNames); ++id) {
    if (name == kNames[id]) {
      return static_cast<Network>(id);
    }
  }
  return std::nullopt;
}

std::string_view network_name(Network network) noexcept {
  const auto id = static_cast<std::size_t>(network);
  if (id >= std::size(kNames)) {
    // Only a cast of an unchecked number can get here: a programming error.
    std::abort();
  }
  return kNames[id];
}

// The reference points to a constant with static storage, so callers may keep it.
const NetworkParams& network_params(Network network) noexcept {
  switch (network) {
    case Network::Mainnet:
      return kMainnet;
    case Network::Testnet:
      return kTestnet;
    case Network::Regtest:
      return kRegtest;
  }
  // Only a cast of an unchecked number can get here: a programming error.
  std::abort();
}

}  // namespace mrvd
