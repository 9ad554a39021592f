#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mrvd/app/api_server.hpp"
#include "mrvd/app/cli.hpp"
#include "mrvd/app/log_format.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/consensus/network.hpp"
#include "mrvd/platform/socket.hpp"

namespace mrvd {

// Every solo setting merged (flag or environment, then file, then default)
// and checked; nothing has been started or contacted.
struct SoloSettings {
  std::string rpc_url;             // untrimmed, exactly what was checked and is sent to
  std::string rpc_token;           // trimmed, possibly empty
  std::optional<ApiSettings> api;  // absent when the API is off
  AddressPayload payout_key;
  std::uint64_t threads = 1;  // 1 ..= 2 x hardware threads
  float max_temperature = 85.0f;
  bool remote_node = false;
  bool large_pages = true;
  bool pause_on_battery = true;
  LogFormat log_format = LogFormat::Text;
  Network network = Network::Regtest;
};

// Merges and checks in a fixed order; the first failure is the error text.
// `raw_args` is the process's argument list, scanned for a visible token.
// Writes the two warnings (a token in the process list, a remote node) to
// standard error.
[[nodiscard]] std::expected<SoloSettings, std::string> merge_solo_settings(
    SoloArgs args, const std::vector<std::string>& raw_args);

}  // namespace mrvd
