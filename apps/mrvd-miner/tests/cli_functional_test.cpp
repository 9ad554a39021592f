// ctest-labels: functional
// The program run as a user runs it: clean environment, a temporary working
// folder, exact standard output, standard error and exit code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "mrvd/app/cli.hpp"
#include "mrvd/app/settings_template.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::testing::miner_binary;
using mrvd::testing::ProcessOptions;
using mrvd::testing::run_process;

std::string regtest_address() {
  mrvd::AddressPayload key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return *mrvd::encode_address("rmrvd", key);
}

std::string help_of(const std::vector<std::string>& args) {
  return mrvd::parse_cli(mrvd::cli_command(), args).error().out;
}

std::string usage_error(const std::string& message, const std::string& usage, const std::string& tip = "") {
  std::string e = "error: " + message + "\n\n";
  if (!tip.empty()) e += "  tip: " + tip + "\n\n";
  return e + "Usage: " + usage + "\n\nFor more information, try '--help'.\n";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using mrvd::testing::TempFolder;

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;  // written into the working folder first
  std::string out;
  std::string err;
  int exit_code;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    TempFolder dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    ProcessOptions options;
    options.env = c.env;
    options.cwd = dir.path();
    std::vector<std::string> args;
    for (auto a : c.args) {
      // "{dir}" stands for the working folder.
      for (std::size_t p; (p = a.find("{dir}")) != std::string::npos;) a.replace(p, 5, dir.path().string());
      args.push_back(a);
    }
    std::string err = c.err;
    for (std::size_t p; (p = err.find("{dir}")) != std::string::npos;) err.replace(p, 5, dir.path().string());
    const auto r = run_process(miner_binary(), args, options);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, err) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
  }
}

const std::string kSolo = "mrvd-miner solo [OPTIONS]";

TEST(CommandLine, HelpVersionAndUsageErrors) {
  run_cases({
      {"no arguments", {}, {}, {}, "", help_of({"--help"}), 2},
      {"help", {"--help"}, {}, {}, help_of({"--help"}), "", 0},
      {"help subcommand", {"help", "bench"}, {}, {}, help_of({"bench", "--help"}), "", 0},
      {"solo help hides token values",
       {"solo", "-h"},
       {{"MRVD_RPC_TOKEN", "rpc-secret"}, {"MRVD_API_TOKEN", "api-secret"}},
       {},
       help_of({"solo", "--help"}),
       "",
       0},
      {"version", {"--version"}, {}, {}, "mrvd-miner 0.2.4\n", "", 0},
      {"short version", {"-V"}, {}, {}, "mrvd-miner 0.2.4\n", "", 0},
      {"version after solo",
       {"solo", "--version"},
       {},
       {},
       "",
       usage_error("unexpected argument '--version' found", kSolo),
       2},
      {"misspelt option",
       {"solo", "--adress", "x"},
       {},
       {},
       "",
       usage_error("unexpected argument '--adress' found", kSolo, "a similar argument exists: '--address'"),
       2},
      {"misspelt subcommand",
       {"bnech"},
       {},
       {},
       "",
       usage_error("unrecognized subcommand 'bnech'", "mrvd-miner <COMMAND>",
                   "a similar subcommand exists: 'bench'"),
       2},
      {"option twice",
       {"solo", "--address", "a", "--address", "a"},
       {},
       {},
       "",
       usage_error("the argument '--address <ADDRESS>' cannot be used multiple times", kSolo),
       2},
      {"flag with a value",
       {"solo", "--rpc-allow-remote=true"},
       {},
       {},
       "",
       usage_error("unexpected value 'true' for '--rpc-allow-remote' found; no more were expected", kSolo),
       2},
      {"empty thread variable",
       {"solo"},
       {{"MRVD_THREADS", ""}},
       {},
       "",
       usage_error("invalid value '' for '--threads <THREADS>':  isn't a number of threads or \"cores\"",
                   kSolo),
       2},
      {"log format in capitals",
       {"solo", "--log-format", "JSON"},
       {},
       {},
       "",
       usage_error("invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n  [possible values: text, json]",
                   kSolo),
       2},
      {"init with a bare file name",
       {"init", "x.toml"},
       {},
       {},
       "",
       usage_error("unexpected argument 'x.toml' found", "mrvd-miner init [OPTIONS]"),
       2},
  });
}

TEST(Init, WritesTheExampleOnceAndNeverOverwrites) {
  TempFolder dir;
  ProcessOptions options;
  options.cwd = dir.path();
  const auto first = run_process(miner_binary(), {"init"}, options);
  EXPECT_EQ(first.out, "wrote mrvd-miner.toml. Set `address`, then run: mrvd-miner solo\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0);
  const std::string expected =
      mrvd::render_settings_template(mrvd::InitTemplate{std::nullopt, "regtest", std::nullopt, true, 85.0f});
  EXPECT_EQ(read_file(dir.path() / "mrvd-miner.toml"), expected);
  dir.write("mrvd-miner.toml", "changed\n");
  const auto second = run_process(miner_binary(), {"init"}, options);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "error: mrvd-miner.toml already exists; not overwriting it\n");
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(read_file(dir.path() / "mrvd-miner.toml"), "changed\n");
}

// The example read back by solo: every value in it is usable, and the run
// stops only at the address the user has still to set.
TEST(Init, TheExampleAloneStopsSoloAtTheMissingAddress) {
  TempFolder dir;
  ProcessOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run_process(miner_binary(), {"init"}, options).exit_code, 0);
  const auto solo = run_process(miner_binary(), {"solo"}, options);
  EXPECT_EQ(solo.out, "");
  EXPECT_EQ(solo.err, "error: a payout address is required (--address, MRVD_ADDRESS, or the config file)\n");
  EXPECT_EQ(solo.exit_code, 2);
}

TEST(Init, RefusalsAndWriteFailures) {
  run_cases({
      {"a folder at the path",
       {"init", "--path", "sub"},
       {},
       {{"sub/keep", ""}},
       "",
       "error: sub already exists; not overwriting it\n",
       2},
      {"missing folder",
       {"init", "--path", "nowhere/x.toml"},
       {},
       {},
       "",
       "error: cannot write nowhere/x.toml: No such file or directory\n",
       2},
      {"explicit path",
       {"init", "--path", "mine.toml"},
       {},
       {},
       "wrote mine.toml. Set `address`, then run: mrvd-miner solo\n",
       "",
       0},
  });
}

TEST(Gpus, ThisMachineOffersNoGpu) {
  run_cases({{"gpus",
              {"gpus"},
              {},
              {},
              "no GPU that can mine KawPow was found (OpenCL is missing or offers none)\n",
              "",
              0}});
}

TEST(Bench, GpuThisMachineDoesNotHave) {
  run_cases({{"bench --gpu",
              {"bench", "--gpu", "0", "--seconds", "0"},
              {},
              {},
              "building KawPow's dataset on GPU 0 (about 1 GB)...\n",
              "GPU 0 can't mine: no OpenCL GPU number 0\n",
              1}});
}

// The rate varies from run to run; everything else of the lines is fixed.
TEST(Bench, RandomxInLowMemoryMode) {
  struct BenchCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::uint64_t threads;
  };
  const BenchCase cases[] = {
      {{"bench", "--light", "--seconds", "0", "--threads", "1"}, {}, 1},
      // All hardware threads by default; the solo variable is not looked at.
      {{"bench", "--light", "--seconds", "0"}, {{"MRVD_THREADS", "2"}}, mrvd::hardware_thread_count()},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.env = c.env;
    const auto r = run_process(miner_binary(), c.args, options);
    const std::string rate = R"([0-9]+ H/s|[0-9]+\.[0-9]{2} (kH|MH|GH)/s)";
    const std::regex expected("preparing RandomX on " + std::to_string(c.threads) +
                              " threads\\.\\.\\.\nRandomX \\(low-memory mode\\): (" + rate + ") total, (" +
                              rate + ") per thread over 1 s\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

const std::string kExpectedKeys =
    "expected one of `address`, `network`, `rpc_url`, `rpc_allow_remote`, `rpc_token`, `datadir`, `threads`, "
    "`large_pages`, `pause_on_battery`, `max_temperature`, `log_format`, `api`, `api_token`, "
    "`api_allow_remote`";

TEST(SoloSettings, FileErrorsAndChecksEndWithExitCode2) {
  const std::string address = regtest_address();
  const std::string max_threads = std::to_string(2 * mrvd::hardware_thread_count());
  const std::map<std::string, std::string> token = {{"MRVD_RPC_TOKEN", "t"}, {"MRVD_ADDRESS", address}};
  auto with = [&](std::map<std::string, std::string> extra) {
    auto env = token;
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  };
  run_cases({
      {"undeclared key in the default file",
       {"solo"},
       {},
       {{"mrvd-miner.toml", "network = \"regtest\"\nAddress = 1\n"}},
       "",
       "error: config file mrvd-miner.toml: TOML parse error at line 2, column 1\n  |\n2 | Address = 1\n  | "
       "^^^^^^^\n"
       "unknown field `Address`, " +
           kExpectedKeys + "\n\n",
       2},
      {"wrong type in an explicit file",
       {"solo", "--config", "c.toml"},
       {},
       {{"c.toml", "max_temperature = \"80\"\n"}},
       "",
       "error: config file c.toml: TOML parse error at line 1, column 19\n  |\n1 | max_temperature = \"80\"\n"
       "  |                   ^^^^\ninvalid type: string \"80\", expected f32\n\n",
       2},
      {"missing explicit file",
       {"solo"},
       {{"MRVD_MINER_CONFIG", "none.toml"}},
       {},
       "",
       "error: cannot read config file none.toml: No such file or directory\n",
       2},
      {"UTF-16 default file",
       {"solo"},
       {},
       {{"mrvd-miner.toml", std::string("\xff\xfen\0=\0", 6)}},
       "",
       "error: cannot read config file mrvd-miner.toml: stream did not contain valid UTF-8\n",
       2},
      {"network: the flag beats the variable and the file",
       {"solo", "--network", "flagnet"},
       {{"MRVD_NETWORK", "envnet"}},
       {{"mrvd-miner.toml", "network = \"filenet\"\n"}},
       "",
       "error: unknown network `flagnet` (use mainnet, testnet, or regtest)\n",
       2},
      {"network: the variable beats the file",
       {"solo"},
       {{"MRVD_NETWORK", "Regtest"}},
       {{"mrvd-miner.toml", "network = \"filenet\"\n"}},
       "",
       "error: unknown network `Regtest` (use mainnet, testnet, or regtest)\n",
       2},
      {"network: the file",
       {"solo"},
       {},
       {{"mrvd-miner.toml", "network = \" regtest\"\n"}},
       "",
       "error: unknown network ` regtest` (use mainnet, testnet, or regtest)\n",
       2},
      {"blank address beats the file's",
       {"solo", "--address", "   "},
       {},
       {{"mrvd-miner.toml", "address = \"" + address + "\"\n"}},
       "",
       "error: a payout address is required (--address, MRVD_ADDRESS, or the config file)\n",
       2},
      {"address of another network",
       {"solo", "--network", "mainnet", "--address", " " + address + " "},
       {},
       {},
       "",
       "error: payout address `" + address + "`: " + mrvd::decode_address(address, "mrvd").error().message() +
           "\n",
       2},
      {"no scheme",
       {"solo", "--rpc-url", " 127.0.0.1:39332 "},
       token,
       {},
       "",
       "error: RPC URL `127.0.0.1:39332` should look like http://127.0.0.1:39332/\n",
       2},
      {"https",
       {"solo", "--rpc-url", "https://127.0.0.1/"},
       token,
       {},
       "",
       "error: RPC URL `https://127.0.0.1/`: only http:// is supported (for a node elsewhere, use an SSH "
       "tunnel; see "
       "--help)\n",
       2},
      {"no host, password hidden",
       {"solo", "--rpc-url", "http://user:pw@/"},
       token,
       {},
       "",
       "error: RPC URL `http://user:***@/` names no host\n",
       2},
      {"a name that looks like a loopback address",
       {"solo", "--rpc-url", "http://127.0.0.1.example/"},
       token,
       {},
       "",
       "error: the node's RPC at 127.0.0.1.example is on another computer, and its token and work would "
       "cross the "
       "network unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you "
       "mean it\n",
       2},
      {"all interfaces are remote",
       {"solo", "--rpc-url", "http://0.0.0.0:1/"},
       token,
       {},
       "",
       "error: the node's RPC at 0.0.0.0 is on another computer, and its token and work would cross the "
       "network "
       "unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean it\n",
       2},
      {"no cookie in the data folder",
       {"solo", "--datadir", "{dir}/node"},
       {{"MRVD_ADDRESS", address}},
       {},
       "",
       "error: cannot read the node's RPC token from {dir}/node/.cookie (No such file or directory). Is the "
       "node "
       "running? Otherwise pass --rpc-token or --datadir.\n",
       2},
      {"no default data folder",
       {"solo"},
       {{"MRVD_ADDRESS", address}},
       {},
       "",
       "error: no home or application data folder for this account; pass --rpc-token or --datadir\n",
       2},
      {"threads in the file",
       {"solo", "--threads", "2"},
       token,
       {{"mrvd-miner.toml", "threads = \"lots\"\n"}},
       "",
       "error: threads in the config file: lots isn't a number of threads or \"cores\"\n",
       2},
      {"zero threads",
       {"solo", "--threads", "0"},
       token,
       {},
       "",
       "error: threads must be between 1 and " + max_threads + " on this machine\n",
       2},
      {"too many threads",
       {"solo"},
       with({{"MRVD_THREADS", std::to_string(2 * mrvd::hardware_thread_count() + 1)}}),
       {},
       "",
       "error: threads must be between 1 and " + max_threads + " on this machine\n",
       2},
      {"too hot",
       {"solo", "--max-temperature", "110.5"},
       token,
       {},
       "",
       "error: max temperature must be between 30 and 110 degrees Celsius\n",
       2},
      {"not a number",
       {"solo"},
       token,
       {{"mrvd-miner.toml", "max_temperature = nan\n"}},
       "",
       "error: max temperature must be between 30 and 110 degrees Celsius\n",
       2},
      {"token without API",
       {"solo"},
       with({{"MRVD_API_TOKEN", "abcdefgh12345678"}}),
       {},
       "",
       "error: api_token is set but the API is off; set --api too\n",
       2},
      {"API host name",
       {"solo", "--api", " localhost:4068 "},
       token,
       {},
       "",
       "error: API address `localhost:4068` is not an address like 127.0.0.1:4068\n",
       2},
      {"API on all interfaces",
       {"solo", "--api", "0.0.0.0:4068"},
       token,
       {},
       "",
       "error: the API would be reachable from other computers on 0.0.0.0:4068; use 127.0.0.1, or add "
       "--api-allow-remote if you mean it\n",
       2},
      {"short API token, warned about",
       {"solo", "--api", "127.0.0.1:4068", "--api-token", "short"},
       token,
       {},
       "",
       "warning: --api-token is visible to other programs in the process list; prefer MRVD_API_TOKEN or "
       "api_token in "
       "the config file\nerror: the API token must be at least 16 characters\n",
       2},
      {"API token of few characters",
       {"solo", "--api", "127.0.0.1:4068"},
       with({{"MRVD_API_TOKEN", "aaaaaaaaaaaaaaaa"}}),
       {},
       "",
       "error: the API token must use at least 8 different characters; a random one is best\n",
       2},
  });
}

}  // namespace
