#include "mrvd/app/solo_settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "mrvd/miner/interfaces.hpp"
#include "mrvd/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::merge_solo_settings;
using mrvd::SoloArgs;
using namespace std::string_literals;

std::string regtest_address() {
  mrvd::AddressPayload key;
  key.fill(7);
  return *mrvd::encode_address("rmrvd", key);
}

SoloArgs base() {
  SoloArgs a;
  a.address = regtest_address();
  a.rpc_token = "token";
  return a;
}

class SoloSettingsMerge : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) { return folder_.write(name, bytes); }
  mrvd::testing::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
};

TEST_F(SoloSettingsMerge, DefaultsForRegtest) {
  const auto s = merge_solo_settings(base(), {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->network, mrvd::Network::Regtest);
  EXPECT_EQ(s->rpc_url, "http://127.0.0.1:39332/");
  EXPECT_EQ(s->rpc_token, "token");
  EXPECT_EQ(s->threads, mrvd::default_thread_count());
  EXPECT_EQ(s->max_temperature, 85.0f);
  EXPECT_FALSE(s->remote_node);
  EXPECT_TRUE(s->large_pages);
  EXPECT_TRUE(s->pause_on_battery);
  EXPECT_EQ(s->log_format, mrvd::LogFormat::Text);
  EXPECT_FALSE(s->api.has_value());
  EXPECT_EQ(s->payout_key[0], 7);
}

TEST_F(SoloSettingsMerge, LocalAndRemoteNodeUrls) {
  struct Case {
    std::string url;
    bool allow;
    bool remote;
  };
  const Case cases[] = {
      {"HTTP://LOCALHOST:1/", false, false},
      {"  http://127.9.9.9  ", false, false},
      {"http://[::1]:39332/", false, false},
      {"http://[0:0:0:0:0:0:0:1]/", false, false},
      {"http://user:pw@127.0.0.1:1/?q#f", false, false},
      {"http://evil@example@localhost/", false, false},
      {"http://[::ffff:127.0.0.1]/", true, true},
      {"http://node.example:39332/", true, true},
      {"http://10.0.0.2/", true, true},
      {"http://127.0.0.1.example/", true, true},
      // Only four plain decimal octets make an IPv4 address.
      {"http://127.1/", true, true},
      {"http://0177.0.0.1/", true, true},
      {"http://2130706433/", true, true},
  };
  for (const auto& c : cases) {
    SoloArgs a = base();
    a.rpc_url = c.url;
    a.rpc_allow_remote = c.allow;
    const auto s = merge_solo_settings(a, {});
    ASSERT_TRUE(s.has_value()) << c.url << ": " << s.error();
    EXPECT_EQ(s->remote_node, c.remote) << c.url;
    EXPECT_EQ(s->rpc_url, c.url);  // kept untrimmed
  }
  SoloArgs a = base();
  a.rpc_url = "http://node.example/";
  const auto file = write("c.toml", "rpc_allow_remote = true\n");
  a.config = file;
  EXPECT_TRUE(merge_solo_settings(a, {})->remote_node);
}

TEST_F(SoloSettingsMerge, TokensFromEverySource) {
  SoloArgs a = base();
  a.rpc_token = "  spaced\t";
  EXPECT_EQ(merge_solo_settings(a, {})->rpc_token, "spaced");
  a.rpc_token = "";  // given, though empty: no fall-back to the cookie file
  a.datadir = dir_;
  EXPECT_EQ(merge_solo_settings(a, {})->rpc_token, "");
  a.rpc_token.reset();
  write(".cookie", "__cookie__:abc\n");
  EXPECT_EQ(merge_solo_settings(a, {})->rpc_token, "__cookie__:abc");
  write(".cookie", "");
  EXPECT_EQ(merge_solo_settings(a, {})->rpc_token, "");
  a.datadir.reset();
  a.config = write("c.toml", "datadir = \"" + dir_.string() + "\"\nrpc_token = \" filetoken \"\n");
  EXPECT_EQ(merge_solo_settings(a, {})->rpc_token, "filetoken");
}

TEST_F(SoloSettingsMerge, ThreadsTemperatureAndFlags) {
  SoloArgs a = base();
  a.threads = mrvd::ThreadsSetting::of_count(2 * mrvd::hardware_thread_count());
  a.max_temperature = 110.0f;
  a.no_large_pages = true;
  a.config =
      write("c.toml", "threads = 1\nmax_temperature = 30\npause_on_battery = false\nlog_format = \"json\"\n");
  auto s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->threads, 2 * mrvd::hardware_thread_count());
  EXPECT_EQ(s->max_temperature, 110.0f);
  EXPECT_FALSE(s->large_pages);
  EXPECT_FALSE(s->pause_on_battery);
  EXPECT_EQ(s->log_format, mrvd::LogFormat::Json);
  a.threads.reset();
  a.max_temperature.reset();
  a.config = write("c.toml", "threads = \" CoReS \"\nmax_temperature = 29.9\n");
  EXPECT_EQ(merge_solo_settings(a, {}).error(), "max temperature must be between 30 and 110 degrees Celsius");
  a.config = write("c.toml", "threads = \" CoReS \"\nlarge_pages = false\n");
  s = merge_solo_settings(a, {});
  EXPECT_EQ(s->threads, mrvd::physical_core_count());
  EXPECT_FALSE(s->large_pages);
}

TEST_F(SoloSettingsMerge, ApiSettings) {
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> token;
    bool allow;
    std::string error;  // empty: accepted
    std::optional<std::string> kept_token;
  };
  const Case cases[] = {
      {"127.0.0.1:4068", "   ", false, "", std::nullopt},
      {" [::1]:4068 ", " aabbccddeeffgghh ", false, "", "aabbccddeeffgghh"},
      {"0.0.0.0:4068", std::nullopt, true, "", std::nullopt},
      {"[::ffff:127.0.0.1]:4068", std::nullopt, false,
       "the API would be reachable from other computers on [::ffff:127.0.0.1]:4068; use 127.0.0.1, or add "
       "--api-allow-remote if you mean it",
       std::nullopt},
      {"", std::nullopt, false, "API address `` is not an address like 127.0.0.1:4068", std::nullopt},
      {"127.0.0.1", std::nullopt, false, "API address `127.0.0.1` is not an address like 127.0.0.1:4068",
       std::nullopt},
      {"127.0.0.1\0 is not an address:4068"s, std::nullopt, false,
       "API address `127.0.0.1\0 is not an address:4068` is not an address like 127.0.0.1:4068"s,
       std::nullopt},
      {"127.0.0.1:4068",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "abcdefa",
       false, "the API token must use at least 8 different characters; a random one is best", std::nullopt},
      {"127.0.0.1:4068", "abcdefgh1234567", false, "the API token must be at least 16 characters",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SoloArgs a = base();
    a.api = c.address;
    a.api_token = c.token;
    a.api_allow_remote = c.allow;
    const auto s = merge_solo_settings(a, {});
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error();
      ASSERT_TRUE(s->api.has_value());
      EXPECT_EQ(s->api->token, c.kept_token);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

// Every check, in order, with its exact text: the first failure wins.
TEST_F(SoloSettingsMerge, EachCheckFailsWithItsOwnText) {
  struct Case {
    std::string name;
    std::function<void(SoloArgs&)> change;
    std::string file;  // settings-file text; empty: no file
    std::string error;
  };
  const std::string mainnet_address = [] {
    mrvd::AddressPayload key;
    key.fill(7);
    return *mrvd::encode_address("mrvd", key);
  }();
  const std::vector<Case> cases = {
      {"network in capitals", [](SoloArgs& a) { a.network = "Regtest"; }, "",
       "unknown network `Regtest` (use mainnet, testnet, or regtest)"},
      {"network with a leading space", [](SoloArgs& a) { a.network = " regtest"; }, "",
       "unknown network ` regtest` (use mainnet, testnet, or regtest)"},
      {"network from the file, untrimmed", [](SoloArgs&) {}, "network = \"testnet \"\n",
       "unknown network `testnet ` (use mainnet, testnet, or regtest)"},
      {"a blank flag address beats the file's", [](SoloArgs& a) { a.address = "   "; },
       "address = \"" + regtest_address() + "\"\n",
       "a payout address is required (--address, MRVD_ADDRESS, or the config file)"},
      {"no address anywhere", [](SoloArgs& a) { a.address.reset(); }, "",
       "a payout address is required (--address, MRVD_ADDRESS, or the config file)"},
      {"address of another network, shown trimmed",
       [&](SoloArgs& a) { a.address = " " + mainnet_address + "\t"; }, "",
       "payout address `" + mainnet_address +
           "`: " + mrvd::decode_address(mainnet_address, "rmrvd").error().message()},
      {"URL without a scheme", [](SoloArgs& a) { a.rpc_url = " 127.0.0.1:39332 "; }, "",
       "RPC URL `127.0.0.1:39332` should look like http://127.0.0.1:39332/"},
      {"https", [](SoloArgs& a) { a.rpc_url = "https://127.0.0.1/"; }, "",
       "RPC URL `https://127.0.0.1/`: only http:// is supported (for a node elsewhere, use an SSH tunnel; "
       "see --help)"},
      {"a scheme longer than http", [](SoloArgs& a) { a.rpc_url = "xhttp://127.0.0.1/"; }, "",
       "RPC URL `xhttp://127.0.0.1/`: only http:// is supported (for a node elsewhere, use an SSH tunnel; "
       "see --help)"},
      {"no host", [](SoloArgs& a) { a.rpc_url = "http://:39332/"; }, "",
       "RPC URL `http://:39332/` names no host"},
      {"no host after user information", [](SoloArgs& a) { a.rpc_url = "http://user:pw@/"; }, "",
       "RPC URL `http://user:***@/` names no host"},
      {"empty brackets", [](SoloArgs& a) { a.rpc_url = "http://[]:1/"; }, "",
       "RPC URL `http://[]:1/` names no host"},
      {"a name that starts like a loopback address",
       [](SoloArgs& a) { a.rpc_url = "http://127.0.0.1.example/"; }, "",
       "the node's RPC at 127.0.0.1.example is on another computer, and its token and work would cross the "
       "network unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you "
       "mean it"},
      {"0.0.0.0", [](SoloArgs& a) { a.rpc_url = "http://0.0.0.0:39332/"; }, "",
       "the node's RPC at 0.0.0.0 is on another computer, and its token and work would cross the network "
       "unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean it"},
      {"the file's false does not allow", [](SoloArgs& a) { a.rpc_url = "http://[::2]/"; },
       "rpc_allow_remote = false\n",
       "the node's RPC at ::2 is on another computer, and its token and work would cross the network "
       "unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean it"},
      // TOML's \u0000 puts a NUL into a text, where the HTTP client and the
      // file system would end it: the value is refused, not cut short.
      {"a NUL in front of user information", [](SoloArgs&) {},
       "rpc_url = \"http://example.invalid:9\\u0000@127.0.0.1:1/\"\n",
       "RPC URL `http://example.invalid:***@127.0.0.1:1/` should look like http://127.0.0.1:39332/"},
      {"a NUL after a loopback address, even when remote is allowed",
       [](SoloArgs& a) {
         a.rpc_url = "http://127.0.0.1\0.example/"s;
         a.rpc_allow_remote = true;
       },
       "", "RPC URL `http://127.0.0.1\0.example/` should look like http://127.0.0.1:39332/"s},
      {"a NUL after localhost", [](SoloArgs& a) { a.rpc_url = "http://localhost\0.example/"s; }, "",
       "RPC URL `http://localhost\0.example/` should look like http://127.0.0.1:39332/"s},
      {"a NUL in the node's token", [](SoloArgs& a) { a.rpc_token.reset(); },
       "rpc_token = \"secret\\u0000junk\"\n", "the node's RPC token must not hold a NUL byte"},
      {"a NUL in the data folder", [](SoloArgs& a) { a.rpc_token.reset(); },
       "datadir = \"token.txt\\u0000/\"\n",
       "cannot read the node's RPC token from token.txt\0/.cookie (the path holds a NUL byte). Is the node "
       "running? Otherwise pass --rpc-token or --datadir."s},
      {"a NUL in the cookie",
       [&](SoloArgs& a) {
         a.rpc_token.reset();
         a.datadir = dir_;
         write(".cookie", "__cookie__:secret\0junk"s);
       },
       "",
       "cannot read the node's RPC token from " + (dir_ / ".cookie").string() +
           " (the file holds a NUL byte). Is the node running? Otherwise pass --rpc-token or --datadir."},
      {"no cookie file",
       [&](SoloArgs& a) {
         a.rpc_token.reset();
         a.datadir = dir_ / "none";
       },
       "",
       "cannot read the node's RPC token from " + (dir_ / "none" / ".cookie").string() +
           " (No such file or directory). Is the node running? Otherwise pass --rpc-token or --datadir."},
      {"the file's threads text is checked under a flag",
       [](SoloArgs& a) { a.threads = mrvd::ThreadsSetting::of_count(1); }, "threads = \"many\"\n",
       "threads in the config file: " + mrvd::parse_threads_setting("many").error().message()},
      {"zero threads", [](SoloArgs& a) { a.threads = mrvd::ThreadsSetting::of_count(0); }, "",
       fmt::format("threads must be between 1 and {} on this machine", 2 * mrvd::hardware_thread_count())},
      {"one thread too many",
       [](SoloArgs& a) { a.threads = mrvd::ThreadsSetting::of_count(2 * mrvd::hardware_thread_count() + 1); },
       "",
       fmt::format("threads must be between 1 and {} on this machine", 2 * mrvd::hardware_thread_count())},
      {"zero threads in the file", [](SoloArgs&) {}, "threads = 0\n",
       fmt::format("threads must be between 1 and {} on this machine", 2 * mrvd::hardware_thread_count())},
      {"temperature just above", [](SoloArgs& a) { a.max_temperature = 110.5f; }, "",
       "max temperature must be between 30 and 110 degrees Celsius"},
      {"temperature not a number", [](SoloArgs& a) { a.max_temperature = std::nanf(""); }, "",
       "max temperature must be between 30 and 110 degrees Celsius"},
      {"the flag's temperature wins over the file's", [](SoloArgs& a) { a.max_temperature = 29.9f; },
       "max_temperature = 50.0\n", "max temperature must be between 30 and 110 degrees Celsius"},
      {"a token without an API", [](SoloArgs& a) { a.api_token = " abcdefghijklmnop "; }, "",
       "api_token is set but the API is off; set --api too"},
      {"a host name for the API", [](SoloArgs& a) { a.api = " localhost:4068 "; }, "",
       "API address `localhost:4068` is not an address like 127.0.0.1:4068"},
      {"an API open to every computer", [](SoloArgs& a) { a.api = "0.0.0.0:4068"; }, "",
       "the API would be reachable from other computers on 0.0.0.0:4068; use 127.0.0.1, or add "
       "--api-allow-remote if you mean it"},
      {"the file's API address and short token", [](SoloArgs& a) { a.api_token = "aaaaaaaaaaaaaaaa"; },
       "api = \"127.0.0.1:4068\"\n",
       "the API token must use at least 8 different characters; a random one is best"},
      {"a NUL in the API token",
       [](SoloArgs& a) {
         a.api = "127.0.0.1:4068";
         a.api_token = "abcdefgh12345678\0"s;
       },
       "", "the API token must not hold a NUL byte"},
      {"the token is counted trimmed",
       [](SoloArgs& a) {
         a.api = "127.0.0.1:4068";
         a.api_token = "  abcdefgh1234567  ";
       },
       "", "the API token must be at least 16 characters"},
  };
  for (const auto& c : cases) {
    SoloArgs a = base();
    if (!c.file.empty()) a.config = write("c.toml", c.file);
    c.change(a);
    const auto s = merge_solo_settings(a, {});
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

TEST_F(SoloSettingsMerge, FlagThenFileThenDefault) {
  SoloArgs a = base();
  a.config = write("c.toml",
                   "network = \"regtest\"\nrpc_url = \"http://localhost:1/\"\nthreads = 1\n"
                   "max_temperature = 70.5\nlog_format = \"json\"\napi = \"127.0.0.1:1\"\n"
                   "api_token = \"0123456789abcdef\"\nlarge_pages = true\npause_on_battery = true\n");
  auto s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rpc_url, "http://localhost:1/");
  EXPECT_EQ(s->threads, 1u);
  EXPECT_EQ(s->max_temperature, 70.5f);
  EXPECT_EQ(s->log_format, mrvd::LogFormat::Json);
  ASSERT_TRUE(s->api.has_value());
  EXPECT_EQ(s->api->address.to_string(), "127.0.0.1:1");
  EXPECT_EQ(s->api->token, "0123456789abcdef");
  EXPECT_TRUE(s->large_pages);
  EXPECT_TRUE(s->pause_on_battery);

  a.rpc_url = "http://127.0.0.2:2/";
  a.threads = mrvd::ThreadsSetting::of_count(2);
  a.max_temperature = 30.0f;
  a.log_format = mrvd::LogFormat::Text;
  a.api = "[::1]:3";
  a.api_token = " \t ";  // present and blank: wins over the file's, and counts as not set
  a.no_large_pages = true;
  a.no_battery_pause = true;
  s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rpc_url, "http://127.0.0.2:2/");
  EXPECT_EQ(s->threads, std::min<std::uint64_t>(2, 2 * mrvd::hardware_thread_count()));
  EXPECT_EQ(s->max_temperature, 30.0f);
  EXPECT_EQ(s->log_format, mrvd::LogFormat::Text);
  ASSERT_TRUE(s->api.has_value());
  EXPECT_EQ(s->api->address.to_string(), "[::1]:3");
  EXPECT_EQ(s->api->token, std::nullopt);
  EXPECT_FALSE(s->large_pages);
  EXPECT_FALSE(s->pause_on_battery);
}

TEST_F(SoloSettingsMerge, DefaultUrlFollowsTheNetwork) {
  struct Case {
    const char* network;
    const char* prefix;
    const char* url;
  };
  const Case cases[] = {
      {"mainnet", "mrvd", "http://127.0.0.1:19332/"},
      {"testnet", "tmrvd", "http://127.0.0.1:29332/"},
      {"regtest", "rmrvd", "http://127.0.0.1:39332/"},
  };
  for (const auto& c : cases) {
    SoloArgs a = base();
    mrvd::AddressPayload key;
    key.fill(9);
    a.network = c.network;
    a.address = *mrvd::encode_address(c.prefix, key);
    const auto s = merge_solo_settings(a, {});
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->rpc_url, c.url);
    EXPECT_EQ(s->payout_key, key);
  }
}

TEST_F(SoloSettingsMerge, AnExplicitMissingConfigFileFails) {
  SoloArgs a = base();
  a.config = dir_ / "missing.toml";
  const auto s = merge_solo_settings(a, {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(),
            "cannot read config file " + (dir_ / "missing.toml").string() + ": No such file or directory");
}

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SoloSettingsMerge, TheCookieComesFromTheNodesDefaultFolder) {
  SoloArgs a = base();
  a.rpc_token.reset();
  {
    ScopedEnv appdata("APPDATA", nullptr);
    ScopedEnv profile("USERPROFILE", nullptr);
    const auto s = merge_solo_settings(a, {});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(),
              "no home or application data folder for this account; pass --rpc-token or --datadir");
  }
  ScopedEnv appdata("APPDATA", dir_.string().c_str());
  fs::create_directories(dir_ / "Morvaine" / "node" / "regtest");
  write("Morvaine/node/regtest/.cookie", "\xe3\x80\x80__cookie__:x y\r\n\n");
  auto s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rpc_token, "__cookie__:x y");
  // The file's folder wins over the default one.
  fs::create_directories(dir_ / "other");
  write("other/.cookie", "other");
  a.config = write("c.toml", "datadir = \"" + (dir_ / "other").string() + "\"\n");
  s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rpc_token, "other");
}

// A token is a line of text; a cookie file of more than 64 KiB is refused
// rather than read whole, even when it is a link to an endless device.
TEST_F(SoloSettingsMerge, ACookieOfMoreThan64KiBIsRefused) {
  constexpr std::size_t limit = 64 * 1024;
  SoloArgs a = base();
  a.rpc_token.reset();
  a.datadir = dir_;
  const auto refused = [&](const fs::path& cookie) {
    return "cannot read the node's RPC token from " + cookie.string() +
           " (the file is larger than 64 KiB). Is the node running? Otherwise pass --rpc-token or --datadir.";
  };
  const auto cookie = write(".cookie", std::string(limit, 'k'));
  auto s = merge_solo_settings(a, {});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rpc_token, std::string(limit, 'k'));
  write(".cookie", std::string(limit + 1, 'k'));
  s = merge_solo_settings(a, {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), refused(cookie));
#ifndef _WIN32
  // A link to a device that never ends is refused just the same.
  fs::remove(cookie);
  fs::create_symlink("/dev/zero", cookie);
  s = merge_solo_settings(a, {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), refused(cookie));
#endif
}

TEST_F(SoloSettingsMerge, WarningsGoToStandardError) {
  struct Case {
    std::string name;
    std::vector<std::string> raw;
    std::optional<std::string> rpc_url;
    bool network_fails;
    std::string err;
  };
  const std::string token_warning =
      "warning: --api-token is visible to other programs in the process list; prefer MRVD_API_TOKEN or "
      "api_token in the config file\n";
  const std::vector<Case> cases = {
      {"token flag twice, warned once",
       {"solo", "--api-token", "x", "--api-token=y"},
       std::nullopt,
       false,
       token_warning},
      {"a similar flag is not the token",
       {"solo", "--api-tokens", "--api", "x--api-token"},
       std::nullopt,
       false,
       ""},
      {"warned before a later check fails", {"--api-token=x"}, std::nullopt, true, token_warning},
      {"remote node, shown untrimmed without its password",
       {},
       " http://u:secret@10.1.2.3/ ",
       false,
       "warning: the node's RPC at  http://u:***@10.1.2.3/  is on another computer: its token and the work "
       "it sends cross the network unencrypted (an SSH tunnel to 127.0.0.1 avoids that; see --help)\n"},
  };
  for (const auto& c : cases) {
    SoloArgs a = base();
    a.rpc_url = c.rpc_url;
    a.rpc_allow_remote = true;
    if (c.network_fails) a.network = "REGTEST";
    ::testing::internal::CaptureStderr();
    const auto s = merge_solo_settings(a, c.raw);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(s.has_value(), !c.network_fails) << c.name;
  }
}

}  // namespace
