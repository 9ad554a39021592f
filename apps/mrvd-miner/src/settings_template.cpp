/*
 * Produces the text of a starter settings file in TOML, with comments for the user around the
 * values passed in. Values that come as text go through toml_basic_string, so no character in them
 * can end the string early or break the file. Optional settings are written as commented-out
 * examples.
 */
#include "mrvd/app/settings_template.hpp"

#include <fmt/format.h>

namespace mrvd {

// Quotes, backslashes and control characters are escaped, since TOML does not allow them bare in a
// basic string (tab is allowed but escaped as well). Other UTF-8 bytes are copied as they are.
std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the C1 controls, are two bytes in UTF-8.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string render_settings_template(const InitTemplate& values) {
  std::string out =
      "# mrvd-miner settings.\n"
      "# Order of precedence: this file, then environment variables (MRVD_...),\n"
      "# then command-line flags. Flags win.\n"
      "\n"
      "# Where your mining rewards are paid. Required. The miner never needs your\n"
      "# private keys or wallet file, only this address.\n";
  // The key is written even without an address, so the user has a line to fill in.
  out += fmt::format("address = {}\n", toml_basic_string(values.address.value_or("")));
  out += "\n# mainnet, testnet, or regtest\n";
  out += fmt::format("network = {}\n", toml_basic_string(values.network));
  out +=
      "\n"
      "# The node to mine against (solo mining). Leave rpc_url out to use\n"
      "# 127.0.0.1 and the network's standard RPC port.\n"
      "# rpc_url = \"http://127.0.0.1:39332/\"\n"
      "\n"
      "# The node's RPC token. Leave out to read it from the node's data directory\n"
      "# (by default the node's own: this account's application data folder).\n"
      "# rpc_token = \"\"\n"
      "# datadir = \"/path/to/node/data\"\n"
      "\n"
      "# Processor threads to mine with: a number, or \"cores\" for one per\n"
      "# physical core (best on a machine given over to mining). Leave out for\n"
      "# half of what you have.\n";
  out += values.threads ? fmt::format("threads = {}\n", *values.threads) : std::string("# threads = 4\n");
  out += "\n# Safety. Mining pauses on battery power and above this temperature (C).\n";
  out += fmt::format("pause_on_battery = {}\n", values.pause_on_battery ? "true" : "false");
  // One decimal is always written, so 85 becomes 85.0 and stays a TOML float.
  out += fmt::format("max_temperature = {:.1f}\n", values.max_temperature);
  out +=
      "\n"
      "# \"text\" or \"json\"\n"
      "log_format = \"text\"\n"
      "\n"
      "# Read-only status for rig watchdogs, on this computer only. Pause and\n"
      "# resume need api_token (at least 16 characters).\n"
      "# api = \"127.0.0.1:4068\"\n"
      "# api_token = \"\"\n";
  return out;
}

}  // namespace mrvd
