#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mrvd {

// The three networks of the chain; the values are the wire identifiers.
enum class Network : std::uint8_t {
  Mainnet = 0,
  Testnet = 1,
  Regtest = 2,
};

// A network's compiled-in constants. Records have static lifetime: hold a
// reference, never copy or free one.
struct NetworkParams {
  std::string_view address_prefix;
  std::uint16_t rpc_port;
  std::uint8_t is_regtest;     // 0 or 1
  std::uint64_t genesis_time;  // Unix seconds
  std::uint64_t genesis_nonce;
  std::uint32_t genesis_bits;  // compact target
};

// The network whose name equals `name` byte for byte ("mainnet", "testnet",
// "regtest"); none for any other text. Nothing is trimmed or case-folded.
[[nodiscard]] std::optional<Network> parse_network_name(std::string_view name) noexcept;

// The network's name, a static text.
[[nodiscard]] std::string_view network_name(Network network) noexcept;

// The network's parameter record (static lifetime).
[[nodiscard]] const NetworkParams& network_params(Network network) noexcept;

}  // namespace mrvd
