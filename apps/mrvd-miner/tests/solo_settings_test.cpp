#include "mrvd/app/solo_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "mrvd/miner/interfaces.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::merge_solo_settings;
using mrvd::SoloArgs;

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
  void SetUp() override {
    char tmpl[] = "/tmp/mrvd-solo-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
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

}  // namespace
