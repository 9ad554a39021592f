// ctest-labels: functional
// `solo` against the test node on loopback: node checks, precedence between
// flag, environment and file, the run's lines and its console events.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "mrvd/app/version.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::testing::hard_target;
using mrvd::testing::miner_binary;
using mrvd::testing::NodeAnswer;
using mrvd::testing::options_in;
using mrvd::testing::Process;
using mrvd::testing::ProcessOptions;
using mrvd::testing::regtest_address;
using mrvd::testing::run_process;
using mrvd::testing::TempFolder;
using mrvd::testing::TestNode;
using namespace std::chrono_literals;

std::string banner(const std::string& url, int threads) {
  return "mrvd-miner " + std::string(mrvd::program_version) + " | regtest | solo on " + url + " | " +
         std::to_string(threads) + " threads | 0% miner fee\n";
}

TEST(SoloNodeCheck, FailuresEndWithExitCode3) {
  struct Case {
    std::string name;
    std::function<void(TestNode&)> script;
    std::string err;  // "{url}" stands for the node's URL
  };
  const std::vector<Case> cases = {
      {"node error",
       [](TestNode& n) { n.push_answer(NodeAnswer::rpc_error("warming up", 500, "getblockchaininfo")); },
       "cannot use the node at {url}: the node said: warming up\n"},
      {"no network in the answer",
       [](TestNode& n) {
         n.push_answer(NodeAnswer::result({{"chain", "x"}}, "getblockchaininfo"));
       },
       "cannot use the node at {url}: the node did not say which network it is on\n"},
      {"another network", [](TestNode& n) { n.set_network_name("mainnet"); },
       "the node at {url} is on mainnet, but the miner is set to regtest\n"},
      {"the same name in capitals", [](TestNode& n) { n.set_network_name("Regtest"); },
       "the node at {url} is on Regtest, but the miner is set to regtest\n"},
      {"escape sequences from the node are dropped",
       [](TestNode& n) { n.set_network_name("reg\x1b[2J\x07test\xe2\x80\xae"); },
       "the node at {url} is on reg[2Jtest, but the miner is set to regtest\n"},
  };
  for (const auto& c : cases) {
    TestNode node;
    c.script(node);
    TempFolder dir;
    const auto r =
        run_process(miner_binary(), {"solo", "--rpc-url", node.url()},
                    options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
    std::string err = c.err;
    err.replace(err.find("{url}"), 5, node.url());
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, err) << c.name;
    EXPECT_EQ(r.exit_code, 3) << c.name;
    EXPECT_EQ(node.request_count("getblocktemplate"), 0u) << c.name;
  }
}

// The checks judge the trimmed URL and the node is asked at it; messages show
// the URL as it was given.
TEST(SoloNodeCheck, ASpacedUrlIsAskedTrimmedAndShownAsGiven) {
  TestNode node;
  node.set_network_name("testnet");
  const std::string url = " \t" + node.url() + "  ";
  TempFolder dir;
  const auto r = run_process(miner_binary(), {"solo", "--rpc-url", url},
                             options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  EXPECT_EQ(r.err, "the node at " + url + " is on testnet, but the miner is set to regtest\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(node.request_count("getblockchaininfo"), 1u);
}

TEST(SoloNodeCheck, UnreachableNodeNamesTheUrlWithoutItsPassword) {
  TestNode node;
  const std::string url = "http://miner:hunter2@127.0.0.1:" + std::to_string(node.port()) + "/";
  node.go_away();
  TempFolder dir;
  const auto r = run_process(miner_binary(), {"solo", "--rpc-url", url},
                             options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  const std::string prefix =
      "cannot use the node at http://miner:***@127.0.0.1:" + std::to_string(node.port()) +
      "/: could not reach the node: ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.exit_code, 3);
}

// Three nodes, one per source: the one asked shows which source won, and the
// token it was sent shows the same for the token.
TEST(SoloPrecedence, FlagThenEnvironmentThenFile) {
  struct Case {
    std::string name;
    bool flag;
    bool env;
    bool file;
    int winner;  // 0 flag, 1 environment, 2 file
  };
  const Case cases[] = {
      {.name = "all three", .flag = true, .env = true, .file = true, .winner = 0},
      {.name = "environment and file", .flag = false, .env = true, .file = true, .winner = 1},
      {.name = "file alone", .flag = false, .env = false, .file = true, .winner = 2},
      {.name = "flag and file", .flag = true, .env = false, .file = true, .winner = 0},
  };
  for (const auto& c : cases) {
    TestNode nodes[3];
    for (auto& n : nodes) n.set_network_name("mainnet");  // every run ends at the node check
    TempFolder dir;
    std::vector<std::string> args = {"solo"};
    std::map<std::string, std::string> env = {{"MRVD_ADDRESS", regtest_address()}};
    if (c.flag) {
      args.insert(args.end(), {"--rpc-url", nodes[0].url(), "--rpc-token", "flag-token"});
    }
    if (c.env) {
      env["MRVD_RPC_URL"] = nodes[1].url();
      env["MRVD_RPC_TOKEN"] = "env-token";
    }
    if (c.file) {
      dir.write("mrvd-miner.toml", "rpc_url = \"" + nodes[2].url() + "\"\nrpc_token = \" file-token \"\n");
    }
    const auto r = run_process(miner_binary(), args, options_in(dir, env));
    const std::string tokens[] = {"flag-token", "env-token", "file-token"};
    EXPECT_EQ(r.err,
              "the node at " + nodes[c.winner].url() + " is on mainnet, but the miner is set to regtest\n")
        << c.name;
    EXPECT_EQ(r.exit_code, 3) << c.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(nodes[i].request_count("getblockchaininfo"), i == c.winner ? 1u : 0u)
          << c.name << " node " << i;
    }
    const auto requests = nodes[c.winner].requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + tokens[c.winner]) << c.name;
  }
}

// TOML's \u0000 puts a NUL into a string, and the HTTP client and the file
// system end a text there, so each text value of the file that holds one is
// refused by its own check before the node is asked anything. Were a value let
// through, the node (on another network) would be asked and the run end with 3.
TEST(SoloSettingsFile, ATextValueHoldingANulIsRefusedBeforeTheNodeIsAsked) {
  struct Case {
    std::string name;
    // Settings-file lines, key and TOML value, first in the file; "{port}"
    // stands for the node's port. An address, the node's URL and a token
    // follow for each key that the row leaves out.
    std::vector<std::pair<std::string, std::string>> lines;
    bool token = true;                              // false: the token comes from a cookie file
    std::map<std::string, std::string> files = {};  // written into the working folder too
    std::string err;
  };
  const std::string address = regtest_address();
  const std::string nul(1, '\0');
  const auto not_read = [](const std::string& path, const std::string& reason) {
    return "error: cannot read the node's RPC token from " + path + " (" + reason +
           "). Is the node running? Otherwise pass --rpc-token or --datadir.\n";
  };
  const std::vector<Case> cases = {
      {.name = "address",
       .lines = {{"address", "\"" + address + "\\u0000\""}},
       .err = "error: payout address `" + address + nul +
              "`: " + mrvd::decode_address(address + nul, "rmrvd").error().message() + "\n"},
      {.name = "network",
       .lines = {{"network", "\"regtest\\u0000\""}},
       .err = "error: unknown network `regtest" + nul + "` (use mainnet, testnet, or regtest)\n"},
      // The check would see 127.0.0.1:1 after the "@"; the client, the node's port before it.
      {.name = "rpc_url, a NUL before user information",
       .lines = {{"rpc_url", "\"http://127.0.0.1:{port}\\u0000@127.0.0.1:1/\""}},
       .err =
           "error: RPC URL `http://127.0.0.1:***@127.0.0.1:1/` should look like http://127.0.0.1:39332/\n"},
      {.name = "rpc_url, a NUL at the end",
       .lines = {{"rpc_url", "\"http://127.0.0.1:{port}/\\u0000\""}},
       .err =
           "error: RPC URL `http://127.0.0.1:{port}/" + nul + "` should look like http://127.0.0.1:39332/\n"},
      {.name = "rpc_token",
       .lines = {{"rpc_token", "\"secret\\u0000junk\""}},
       .err = "error: the node's RPC token must not hold a NUL byte\n"},
      // Cut at the NUL, the folder would be the file itself, read as the cookie.
      {.name = "datadir",
       .lines = {{"datadir", "\"token.txt\\u0000/\""}},
       .token = false,
       .files = {{"token.txt", "stolen"}},
       .err = not_read("token.txt" + nul + "/.cookie", "the path holds a NUL byte")},
      {.name = "the cookie file's text",
       .lines = {{"datadir", "\"./\""}},
       .token = false,
       .files = {{".cookie", "__cookie__:secret" + nul + "junk"}},
       .err = not_read("./.cookie", "the file holds a NUL byte")},
      {.name = "threads, a count",
       .lines = {{"threads", "\"1\\u0000\""}},
       .err = "error: threads in the config file: 1" + nul + " isn't a number of threads or \"cores\"\n"},
      {.name = "threads, cores",
       .lines = {{"threads", "\"cores\\u0000\""}},
       .err = "error: threads in the config file: cores" + nul + " isn't a number of threads or \"cores\"\n"},
      {.name = "log_format, a string",
       .lines = {{"log_format", "\"json\\u0000\""}},
       .err = "error: config file mrvd-miner.toml: TOML parse error at line 1, column 14\n  |\n"
              "1 | log_format = \"json\\u0000\"\n  |              ^^^^^^^^^^^^\n"
              "unknown variant `json" +
              nul + "`, expected `text` or `json`\n\n"},
      {.name = "log_format, a table",
       .lines = {{"log_format", "{ \"json\\u0000\" = {} }"}},
       .err = "error: config file mrvd-miner.toml: TOML parse error at line 1, column 14\n  |\n"
              "1 | log_format = { \"json\\u0000\" = {} }\n  |              ^^^^^^^^^^^^^^^^^^^^^\n"
              "unknown variant `json" +
              nul + "`, expected `text` or `json`\n\n"},
      {.name = "api",
       .lines = {{"api", "\"127.0.0.1:0\\u0000\""}},
       .err = "error: API address `127.0.0.1:0" + nul + "` is not an address like 127.0.0.1:4068\n"},
      {.name = "api_token",
       .lines = {{"api_token", "\"abcdefgh12345678\\u0000\""}, {"api", "\"127.0.0.1:0\""}},
       .err = "error: the API token must not hold a NUL byte\n"},
  };
  const auto with_port = [](std::string text, std::uint16_t port) {
    for (std::size_t p; (p = text.find("{port}")) != std::string::npos;)
      text.replace(p, 6, std::to_string(port));
    return text;
  };
  for (const auto& c : cases) {
    TestNode node;
    node.set_network_name("mainnet");
    TempFolder dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    std::map<std::string, std::string> defaults = {{"address", "\"" + address + "\""},
                                                   {"rpc_url", "\"" + node.url() + "\""}};
    if (c.token) defaults["rpc_token"] = "\"t\"";
    std::string file;
    for (const auto& [key, value] : c.lines) {
      file += key + " = " + with_port(value, node.port()) + "\n";
      defaults.erase(key);
    }
    for (const auto& [key, value] : defaults) file += key + " = " + value + "\n";
    dir.write("mrvd-miner.toml", file);
    const auto r = run_process(miner_binary(), {"solo"}, options_in(dir, {}));
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, with_port(c.err, node.port())) << c.name;
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(node.requests().size(), 0u) << c.name;
  }
}

struct RunCase {
  std::string name;
  std::string log_format;
  bool wait_for_status;
};

// The run's lines: banner (text only), status lines every 10 s, final line.
TEST(SoloRun, StopsInOrderOnTheFirstConsoleEvent) {
  const RunCase cases[] = {
      {"text, stopped before any status line", "text", false},
      {"text, after a status line", "text", true},
      {"json, after a status line", "json", true},
  };
  for (const auto& c : cases) {
    TestNode node(hard_target());
    TempFolder dir;
    Process p(miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url()},
              options_in(dir, {{"MRVD_ADDRESS", regtest_address()},
                               {"MRVD_RPC_TOKEN", "t"},
                               {"MRVD_LOG_FORMAT", c.log_format}}));
    if (c.log_format == "text") {
      ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << c.name << p.err();
    }
    // Work is asked for once the engine runs, after the console events are watched.
    ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getblocktemplate") > 0; })) << c.name;
    if (c.wait_for_status) {
      ASSERT_TRUE(p.wait_for_line(c.log_format == "text" ? "CPU |" : "\"event\":\"status\"", 30s)) << c.name;
    }
    p.signal(SIGINT);
    const auto r = p.wait(30s);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    std::string expected;
    if (c.log_format == "text") {
      expected = std::regex_replace(banner(node.url(), 1), std::regex(R"([|.^$()\[\]*+?])"), R"(\$&)");
      if (c.wait_for_status) {
        expected +=
            R"(CPU \| [0-9.]+ (H|kH|MH)/s \| 1 threads \| blocks found: 0( \| (preparing RandomX|RandomX low-memory))?( \| [0-9]+ C)?\n)";
      }
      expected += R"(stopped after [0-9]+ s \| blocks found: 0 \| [0-9]+ tries in total\n)";
    } else {
      if (c.wait_for_status) {
        expected +=
            R"(\{"algorithm":"randomx","blocks_found":0,"device":null,"error":null,"event":"status","hashes_per_second":[0-9]+,"paused":null,"preparing":(true|false),"randomx_mode":("low-memory"|null),"temperature_c":([0-9.e-]+|null),"threads":1\}\n)";
      }
      expected += R"(\{"blocks_found":0,"event":"stopped","seconds":[0-9]+,"total_hashes":[0-9]+\}\n)";
    }
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << c.name << "\n" << r.out;
  }
}

TEST(SoloRun, ALaterConsoleEventEndsAtOnceWith130) {
  TestNode node(hard_target());
  // The supervisor hangs in a slow node call, so the orderly stop takes a
  // while and the second event surely comes during it.
  for (int i = 0; i < 3; ++i) node.push_answer(NodeAnswer::stall(8s, "getbestblockhash"));
  TempFolder dir;
  Process p(miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url()},
            options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << p.err();
  ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getbestblockhash") > 0; }));
  // Two different signals, so the second is never merged into the first;
  // neither one's default action gives 130.
  p.signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  p.signal(SIGHUP);
  const auto r = p.wait(30s);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.out, banner(node.url(), 1));
  EXPECT_EQ(r.err, "");
}

// Ctrl-C twice: the one console event that both systems deliver (Wine turns
// a SIGINT into CTRL_C_EVENT), so this case also runs the Windows program.
TEST(SoloRun, ASecondCtrlCEndsAtOnceWith130) {
  TestNode node(hard_target());
  for (int i = 0; i < 3; ++i) node.push_answer(NodeAnswer::stall(8s, "getbestblockhash"));
  TempFolder dir;
  Process p(miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url()},
            options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << p.err();
  ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getbestblockhash") > 0; }));
  p.signal(SIGINT);
  // Far enough apart that the two are never merged into one.
  std::this_thread::sleep_for(500ms);
  p.signal(SIGINT);
  const auto r = p.wait(30s);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.out, banner(node.url(), 1));
  EXPECT_EQ(r.err, "");
}

TEST(SoloRun, FindsAndSubmitsBlocksOnRegtest) {
  TestNode node;
  TempFolder dir;
  Process p(miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url()},
            options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << p.err();
  ASSERT_TRUE(TestNode::wait_until([&] { return node.blocks_accepted() >= 1; }, 60s)) << p.err();
  // The engine counts the block once the node's answer is in.
  std::this_thread::sleep_for(500ms);
  p.signal(SIGINT);
  const auto r = p.wait(30s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex(R"(stopped after [0-9]+ s \| blocks found: ([0-9]+) \| [0-9]+ tries in total\n$)")))
      << r.out;
  EXPECT_EQ(std::stoull(m[1]), node.blocks_accepted());
}

TEST(SoloRun, ServesTheStatusApiWhileItRuns) {
  TestNode node(hard_target());
  TempFolder dir;
  Process p(
      miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url()},
      options_in(
          dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}, {"MRVD_API", "127.0.0.1:0"}}));
  const auto line = p.wait_for_line("status API on http://127.0.0.1:", 20s);
  ASSERT_TRUE(line) << p.out() << p.err();
  ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getblocktemplate") > 0; }));
  p.signal(SIGINT);
  const auto r = p.wait(30s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with(banner(node.url(), 1) + *line + "\n")) << r.out;
}

TEST(SoloRun, GpuThisMachineDoesNotHaveEndsBeforeTheBanner) {
  TestNode node;
  TempFolder dir;
  const auto r = run_process(
      miner_binary(), {"solo", "--rpc-url", node.url()},
      options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}, {"MRVD_GPU", "0"}}));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: GPU 0 can't mine: no OpenCL GPU number 0 (see `mrvd-miner gpus`)\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(node.request_count("getblocktemplate"), 0u);
}

TEST(SoloRun, ApiPortTakenEndsAfterTheBannerWithExitCode2) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  TestNode node;
  TempFolder dir;
  const auto r =
      run_process(miner_binary(), {"solo", "--threads", "1", "--rpc-url", node.url(), "--api", address},
                  options_in(dir, {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}}));
  ::close(fd);
  EXPECT_EQ(r.out, banner(node.url(), 1));
  const std::string prefix = "error: cannot open the status API on " + address + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(node.request_count("getblocktemplate"), 0u);
}

}  // namespace
