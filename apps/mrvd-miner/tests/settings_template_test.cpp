/*
 * Checks the settings file written for a new user from both sides: its exact text, and what the
 * program's own reader makes of it. render_settings_template turns an InitTemplate into TOML, and
 * deserialize_file_config reads that back. Strings must survive the round trip whatever characters
 * they hold.
 */
#include "mrvd/app/settings_template.hpp"

#include <gtest/gtest.h>

#include "mrvd/app/file_config.hpp"

namespace {

using mrvd::InitTemplate;
using mrvd::render_settings_template;
using mrvd::toml_basic_string;

// The whole expected file. Live lines carry values, while optional settings stand as commented
// examples that the reader ignores. Other tests edit a copy of it, so changed wording here can
// also break their searches.
const std::string kInitFile =
    "# mrvd-miner settings.\n"
    "# Order of precedence: this file, then environment variables (MRVD_...),\n"
    "# then command-line flags. Flags win.\n"
    "\n"
    "# Where your mining rewards are paid. Required. The miner never needs your\n"
    "# private keys or wallet file, only this address.\n"
    "address = \"\"\n"
    "\n"
    "# mainnet, testnet, or regtest\n"
    "network = \"regtest\"\n"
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
    "# half of what you have.\n"
    "# threads = 4\n"
    "\n"
    "# Safety. Mining pauses on battery power and above this temperature (C).\n"
    "pause_on_battery = true\n"
    "max_temperature = 85.0\n"
    "\n"
    "# \"text\" or \"json\"\n"
    "log_format = \"text\"\n"
    "\n"
    "# Read-only status for rig watchdogs, on this computer only. Pause and\n"
    "# resume need api_token (at least 16 characters).\n"
    "# api = \"127.0.0.1:4068\"\n"
    "# api_token = \"\"\n";

// Neither an address nor a thread count is set. The two are written differently: the address
// becomes a live empty string, the thread count a commented example.
InitTemplate init_values() {
  return InitTemplate{std::nullopt, "regtest", std::nullopt, true, 85.0f};
}

TEST(SettingsTemplate, InitValuesGiveTheWholeFile) {
  const std::string text = render_settings_template(init_values());
  EXPECT_EQ(text, kInitFile);
  EXPECT_EQ(text.size(), 1182u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 36);
}

// The unset address reads back as an empty string, not as absent, because its line is live.
TEST(SettingsTemplate, ReadsBackAsTheSettingsItWrites) {
  const auto c = mrvd::deserialize_file_config(render_settings_template(init_values()));
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->address, "");
  EXPECT_EQ(c->network, "regtest");
  EXPECT_EQ(c->pause_on_battery, true);
  EXPECT_EQ(c->max_temperature, 85.0f);
  EXPECT_EQ(c->log_format, mrvd::LogFormat::Text);
  // These must stay unset: each is either commented out in the template or not mentioned in it, so
  // an untouched file turns none of them on.
  EXPECT_FALSE(c->rpc_url || c->rpc_allow_remote || c->rpc_token || c->datadir || c->threads ||
               c->large_pages || c->api || c->api_token || c->api_allow_remote);
}

// Starts from the default text and swaps single lines, which also shows that changing these values
// alters nothing else.
TEST(SettingsTemplate, LiveLinesFollowTheValues) {
  InitTemplate v = init_values();
  v.threads = 8;
  v.pause_on_battery = false;
  v.max_temperature = 72.25f;
  std::string expected = kInitFile;
  // The counts are the lengths of the texts being replaced. Here 14 includes the newline, and the
  // leading "# " goes too, since a given thread count makes the line live.
  expected.replace(expected.find("# threads = 4\n"), 14, "threads = 8\n");
  expected.replace(expected.find("pause_on_battery = true"), 23, "pause_on_battery = false");
  // One decimal is written. 72.25 is exact in binary and lies halfway, so it goes to the even
  // digit: 72.2, not 72.3.
  expected.replace(expected.find("max_temperature = 85.0"), 22, "max_temperature = 72.2");
  EXPECT_EQ(render_settings_template(v), expected);
}

TEST(SettingsTemplate, StringsAreEscapedSoTheLineStaysValid) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\u0009here\\u000Anl\""},
      {std::string("\x7f\x01", 2) + std::string(1, '\0'), "\"\\u007F\\u0001\\u0000\""},
      {"\xc2\x85 caf\xc3\xa9", "\"\\u0085 caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml_basic_string(c.text), c.escaped);
    // Each text is also sent through a whole file in two fields. A quote or newline left unescaped
    // would end the string early and break the parse. The reader accepts any text as a network
    // name here.
    InitTemplate v = init_values();
    v.address = c.text;
    v.network = c.text;
    const auto back = mrvd::deserialize_file_config(render_settings_template(v));
    ASSERT_TRUE(back.has_value()) << c.escaped;
    EXPECT_EQ(back->address, c.text);
    EXPECT_EQ(back->network, c.text);
  }
}

}  // namespace
