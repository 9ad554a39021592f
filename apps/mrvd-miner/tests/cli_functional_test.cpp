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
#include "mrvd/app/version.hpp"
#include "mrvd/consensus/address.hpp"
#include "mrvd/miner/interfaces.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::testing::miner_binary;
using mrvd::testing::ProcessOptions;
using mrvd::testing::run_process;

// Compared byte for byte with the program's output, so the newline belongs to it.
const std::string kVersionLine = "mrvd-miner " + std::string(mrvd::program_version) + "\n";

// A fixed, valid regtest address whose payload bytes are 1, 2, 3 and so on. It decodes under the
// `rmrvd` prefix but not under mainnet's `mrvd`, which the settings test uses for its
// wrong-network row.
std::string regtest_address() {
  mrvd::AddressPayload key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return *mrvd::encode_address("rmrvd", key);
}

// The parser hands back help as its error result, with the text in `out`. Expected help therefore
// comes from the same parser the program uses: these tests check the stream and the exit code, not
// the wording. `args` must ask for help, because a successful parse has no error to read.
std::string help_of(const std::vector<std::string>& args) {
  return mrvd::parse_cli(mrvd::cli_command(), args).error().out;
}

// Builds the fixed frame of a usage error: message, optional tip, usage line and closing hint,
// with a blank line between them. An empty `tip` drops its whole paragraph.
std::string usage_error(const std::string& message, const std::string& usage, const std::string& tip = "") {
  std::string e = "error: " + message + "\n\n";
  if (!tip.empty()) e += "  tip: " + tip + "\n\n";
  return e + "Usage: " + usage + "\n\nFor more information, try '--help'.\n";
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, which then fails the comparison with the expected text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using mrvd::testing::TempFolder;

// A row leaves out what is empty: no arguments, variables or files, nothing
// on an output, exit code 0.
struct Case {
  std::string name;
  std::vector<std::string> args = {};
  std::map<std::string, std::string> env = {};
  std::map<std::string, std::string> files = {};  // written into the working folder first
  std::string out = {};
  std::string err = {};
  int exit_code = 0;
};

// Runs each row in a working folder of its own, so files from one row can't be picked up as the
// default settings file of the next. The checks are EXPECTs, labelled with the row's name, so one
// failing row doesn't hide the others.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    TempFolder dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    ProcessOptions options;
    options.env = c.env;
    options.cwd = dir.path();
    std::vector<std::string> args;
    // Takes a copy of the argument, because the replacement below edits it and the row is const.
    for (auto a : c.args) {
      // "{dir}" stands for the working folder.
      for (std::size_t p; (p = a.find("{dir}")) != std::string::npos;) a.replace(p, 5, dir.path().string());
      args.push_back(a);
    }
    // The expected standard error gets the same replacement, for messages that quote a path. The
    // expected standard output doesn't, so a row can't use the placeholder there.
    std::string err = c.err;
    for (std::size_t p; (p = err.find("{dir}")) != std::string::npos;) err.replace(p, 5, dir.path().string());
    const auto r = run_process(miner_binary(), args, options);
    // Checked first because a run cut off by the time limit makes the comparisons below
    // misleading.
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, err) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
  }
}

// The usage line that errors in `solo` options end with.
const std::string kSolo = "mrvd-miner solo [OPTIONS]";

// Help that was asked for goes to standard output with exit code 0; the same text for a missing
// command goes to standard error with 2. The solo help row gives the child two token variables
// that the expected text was made without, so a printed value would break the match. Repeating an
// option is refused even when both values are equal, and a bad MRVD_THREADS is reported under the
// name of its option, --threads.
TEST(CommandLine, HelpVersionAndUsageErrors) {
  run_cases({
      {.name = "no arguments", .err = help_of({"--help"}), .exit_code = 2},
      {.name = "help", .args = {"--help"}, .out = help_of({"--help"})},
      {.name = "help subcommand", .args = {"help", "bench"}, .out = help_of({"bench", "--help"})},
      {.name = "solo help hides token values",
       .args = {"solo", "-h"},
       .env = {{"MRVD_RPC_TOKEN", "rpc-secret"}, {"MRVD_API_TOKEN", "api-secret"}},
       .out = help_of({"solo", "--help"})},
      {.name = "version", .args = {"--version"}, .out = kVersionLine},
      {.name = "short version", .args = {"-V"}, .out = kVersionLine},
      {.name = "version after solo",
       .args = {"solo", "--version"},
       .err = usage_error("unexpected argument '--version' found", kSolo),
       .exit_code = 2},
      {.name = "misspelt option",
       .args = {"solo", "--adress", "x"},
       .err = usage_error("unexpected argument '--adress' found", kSolo,
                          "a similar argument exists: '--address'"),
       .exit_code = 2},
      {.name = "misspelt subcommand",
       .args = {"bnech"},
       .err = usage_error("unrecognized subcommand 'bnech'", "mrvd-miner <COMMAND>",
                          "a similar subcommand exists: 'bench'"),
       .exit_code = 2},
      {.name = "option twice",
       .args = {"solo", "--address", "a", "--address", "a"},
       .err = usage_error("the argument '--address <ADDRESS>' cannot be used multiple times", kSolo),
       .exit_code = 2},
      {.name = "flag with a value",
       .args = {"solo", "--rpc-allow-remote=true"},
       .err = usage_error("unexpected value 'true' for '--rpc-allow-remote' found; no more were expected",
                          kSolo),
       .exit_code = 2},
      {.name = "empty thread variable",
       .args = {"solo"},
       .env = {{"MRVD_THREADS", ""}},
       .err = usage_error(
           "invalid value '' for '--threads <THREADS>':  isn't a number of threads or \"cores\"", kSolo),
       .exit_code = 2},
      {.name = "log format in capitals",
       .args = {"solo", "--log-format", "JSON"},
       .err = usage_error(
           "invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n  [possible values: text, json]", kSolo),
       .exit_code = 2},
      {.name = "init with a bare file name",
       .args = {"init", "x.toml"},
       .err = usage_error("unexpected argument 'x.toml' found", "mrvd-miner init [OPTIONS]"),
       .exit_code = 2},
  });
}

TEST(Init, WritesTheExampleOnceAndNeverOverwrites) {
  TempFolder dir;
  ProcessOptions options;
  options.cwd = dir.path();
  // With no --path, the file goes into the working folder, here the temporary one.
  const auto first = run_process(miner_binary(), {"init"}, options);
  EXPECT_EQ(first.out, "wrote mrvd-miner.toml. Set `address`, then run: mrvd-miner solo\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0);
  // Renders the template in the test with the values a plain `init` should choose, regtest and 85
  // degrees among them, so the check follows changes to the wording but not to these values.
  const std::string expected =
      mrvd::render_settings_template(mrvd::InitTemplate{std::nullopt, "regtest", std::nullopt, true, 85.0f});
  EXPECT_EQ(read_file(dir.path() / "mrvd-miner.toml"), expected);
  // Different contents make an overwrite visible; writing the same example again would leave no
  // trace.
  dir.write("mrvd-miner.toml", "changed\n");
  const auto second = run_process(miner_binary(), {"init"}, options);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "error: mrvd-miner.toml already exists; not overwriting it\n");
  EXPECT_EQ(second.exit_code, 2);
  // The message alone wouldn't prove the file was left as it was, so its bytes are read back.
  EXPECT_EQ(read_file(dir.path() / "mrvd-miner.toml"), "changed\n");
}

// The example read back by solo: every value in it is usable, and the run
// stops only at the address the user has still to set.
TEST(Init, TheExampleAloneStopsSoloAtTheMissingAddress) {
  TempFolder dir;
  ProcessOptions options;
  options.cwd = dir.path();
  // An ASSERT, because without the file solo would stop at the missing address as well and the
  // test would pass without having read the example.
  ASSERT_EQ(run_process(miner_binary(), {"init"}, options).exit_code, 0);
  const auto solo = run_process(miner_binary(), {"solo"}, options);
  EXPECT_EQ(solo.out, "");
  EXPECT_EQ(solo.err, "error: a payout address is required (--address, MRVD_ADDRESS, or the config file)\n");
  EXPECT_EQ(solo.exit_code, 2);
}

// A folder at the path is refused in the same words as a file. Missing parent folders are not
// created; the system's reason is shown instead. With an explicit path, both the success line and
// the errors repeat the path as it was typed.
TEST(Init, RefusalsAndWriteFailures) {
  run_cases({
      {.name = "a folder at the path",
       .args = {"init", "--path", "sub"},
       .files = {{"sub/keep", ""}},
       .err = "error: sub already exists; not overwriting it\n",
       .exit_code = 2},
      {.name = "missing folder",
       .args = {"init", "--path", "nowhere/x.toml"},
       .err = "error: cannot write nowhere/x.toml: No such file or directory\n",
       .exit_code = 2},
      {.name = "explicit path",
       .args = {"init", "--path", "mine.toml"},
       .out = "wrote mine.toml. Set `address`, then run: mrvd-miner solo\n"},
  });
}

// Needs a machine without a usable OpenCL GPU. Finding none is an answer, not an error: it goes to
// standard output with exit code 0.
TEST(Gpus, ThisMachineOffersNoGpu) {
  run_cases({{.name = "gpus",
              .args = {"gpus"},
              .out = "no GPU that can mine KawPow was found (OpenCL is missing or offers none)\n"}});
}

// Also needs a machine without a GPU. The dataset line comes out before the device is looked for,
// and a GPU that can't mine ends with exit code 1, unlike the 2 of usage and settings errors.
TEST(Bench, GpuThisMachineDoesNotHave) {
  run_cases({{.name = "bench --gpu",
              .args = {"bench", "--gpu", "0", "--seconds", "0"},
              .out = "building KawPow's dataset on GPU 0 (about 1 GB)...\n",
              .err = "GPU 0 can't mine: no OpenCL GPU number 0\n",
              .exit_code = 1}});
}

// The number is 2^64 - 1, the largest that 64 unsigned bits hold, so it parses. The bench command
// doesn't apply solo's limit of twice the hardware threads, so the run gets as far as starting
// threads and fails there, after its first line is out.
TEST(Bench, AThreadThatCannotBeStartedIsTheProgramsFatalError) {
  run_cases({{.name = "bench --threads 18446744073709551615",
              .args = {"bench", "--threads", "18446744073709551615", "--light", "--seconds", "1"},
              .out = "preparing RandomX on 18446744073709551615 threads...\n",
              .err = "error: failed to spawn thread\n",
              .exit_code = 2}});
}

// The rate varies from run to run; everything else of the lines is fixed.
TEST(Bench, RandomxInLowMemoryMode) {
  // `threads` is the count the first output line must name, whether it was given or chosen by
  // default.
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
    // Rates below 1,000 are whole hashes, such as 999 H/s; larger ones have two decimals and a
    // bigger unit, such as 1.50 kH/s. The alternatives need the parentheses added below, or the
    // `|` would split the whole pattern.
    const std::string rate = R"([0-9]+ H/s|[0-9]+\.[0-9]{2} (kH|MH|GH)/s)";
    // The lines end in "over 1 s" although the rows ask for 0 seconds: zero is run and reported as
    // one second.
    const std::regex expected("preparing RandomX on " + std::to_string(c.threads) +
                              " threads\\.\\.\\.\nRandomX \\(low-memory mode\\): (" + rate + ") total, (" +
                              rate + ") per thread over 1 s\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

// Memory that runs out anywhere ends the program with one error line, never
// an abort. The address space is limited to a little more than the program
// needs to start, so reading a 15 MiB settings file cannot succeed.
TEST(Program, RunningOutOfMemoryIsAnErrorLineAndExitCode2) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
#endif
  const fs::path prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit";
  constexpr std::uint64_t mib = 1024 * 1024;
  // Starts the program through prlimit, so the address space limit applies to the child and not to
  // the test process. The limit and the program's path go in front of `args`, as prlimit expects.
  const auto limited = [&](std::uint64_t bytes, std::vector<std::string> args,
                           const ProcessOptions& options) {
    args.insert(args.begin(), {"--as=" + std::to_string(bytes), miner_binary().string()});
    return run_process(prlimit, args, options);
  };
  std::uint64_t start_limit = 0;
  // Finds the smallest limit, in steps of 4 MiB from 16 to 512 MiB, under which `--version` still
  // works. Measuring it keeps the test independent of how large the program and its libraries are
  // on this machine. The loop stops at the first success.
  for (std::uint64_t bytes = 16 * mib; bytes <= 512 * mib && start_limit == 0; bytes += 4 * mib) {
    if (limited(bytes, {"--version"}, {}).exit_code == 0) start_limit = bytes;
  }
  // Zero means that no limit up to 512 MiB was enough, and the limit computed below would then be
  // too small for the program to start at all.
  ASSERT_NE(start_limit, 0U);
  TempFolder dir;
  // 15 MiB stays below the 16 MiB cap on settings files, so the size check can't refuse it before
  // memory runs out. A line of `#` is one long TOML comment, so the contents are valid as well.
  dir.write("big.toml", std::string(15 * mib, '#'));
  ProcessOptions options;
  options.cwd = dir.path();
  // Token and address are supplied so that neither can be the reason the run stops.
  options.env = {{"MRVD_RPC_TOKEN", "t"}, {"MRVD_ADDRESS", regtest_address()}};
  // The 4 MiB on top let the program start and parse its options but can't hold the 15 MiB file.
  const auto r = limited(start_limit + 4 * mib, {"solo", "--config", "big.toml"}, options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: out of memory\n");
  EXPECT_EQ(r.exit_code, 2);
}

// The unknown-field message lists the keys in this order, so adding or moving a setting means
// changing this text too.
const std::string kExpectedKeys =
    "expected one of `address`, `network`, `rpc_url`, `rpc_allow_remote`, `rpc_token`, `datadir`, `threads`, "
    "`large_pages`, `pause_on_battery`, `max_temperature`, `log_format`, `api`, `api_token`, "
    "`api_allow_remote`";

// Each row must stop before mining starts, with nothing on standard output. The network rows put a
// different wrong name in each source, flagnet, envnet and filenet, so the name in the error tells
// which source won: flag, then variable, then file. A blank --address also beats the file's and
// counts as missing, while a bad `threads` in the file is reported even though --threads overrides
// it.
TEST(SoloSettings, FileErrorsAndChecksEndWithExitCode2) {
  const std::string address = regtest_address();
  // The highest accepted count is twice the hardware threads: 16 on a machine with 8, where the
  // row for too many threads then asks for 17.
  const std::string max_threads = std::to_string(2 * mrvd::hardware_thread_count());
  // The least a run needs to get past the token and address checks. Rows about later checks start
  // from it; rows about the token or the address leave it out or set just the part they need.
  const std::map<std::string, std::string> token = {{"MRVD_RPC_TOKEN", "t"}, {"MRVD_ADDRESS", address}};
  // Adds variables to that base for one row. It works on a copy, so rows don't affect each other,
  // and an extra variable replaces a base one of the same name.
  auto with = [&](std::map<std::string, std::string> extra) {
    auto env = token;
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  };
  // Grows to 60,000 parts: the first `a` and 59,999 times `.a`, which makes 119,999 characters.
  // The parser must refuse such a key with an error line, where handling that takes one nested
  // call per part could exhaust the stack.
  std::string deep_key = "a";
  for (int i = 1; i < 60'000; ++i) deep_key += ".a";
  // One caret for each character of the key, since the error underlines the whole of it. The
  // header row places them one column further right, after the opening bracket.
  const std::string deep_carets(deep_key.size(), '^');
  // Some rows depend on exact bytes. The UTF-16 file is built with an explicit length of 6 because
  // it contains NUL bytes, which would otherwise end the literal early, and the API address with a
  // NUL must be quoted in full, not cut at it. /dev/zero never ends, so its error shows that
  // reading stops at the size cap. Spaces around an RPC URL, API address or payout address are
  // trimmed, but a network name is taken literally, so both ` regtest` and `Regtest` are unknown.
  run_cases({
      {.name = "a 60,000-part table header",
       .args = {"solo"},
       .env = token,
       .files = {{"mrvd-miner.toml", "[" + deep_key + "]\n"}},
       .err = "error: config file mrvd-miner.toml: TOML parse error at line 1, column 2\n  |\n1 | [" +
              deep_key + "]\n  |  " + deep_carets + "\nkey with more than 64 dotted parts\n\n",
       .exit_code = 2},
      {.name = "a 60,000-part dotted key",
       .args = {"solo"},
       .env = token,
       .files = {{"mrvd-miner.toml", deep_key + " = 1\n"}},
       .err = "error: config file mrvd-miner.toml: TOML parse error at line 1, column 1\n  |\n1 | " +
              deep_key + " = 1\n  | " + deep_carets + "\nkey with more than 64 dotted parts\n\n",
       .exit_code = 2},
      {.name = "undeclared key in the default file",
       .args = {"solo"},
       .files = {{"mrvd-miner.toml", "network = \"regtest\"\nAddress = 1\n"}},
       .err = "error: config file mrvd-miner.toml: TOML parse error at line 2, column 1\n  |\n2 | Address = "
              "1\n  | "
              "^^^^^^^\n"
              "unknown field `Address`, " +
              kExpectedKeys + "\n\n",
       .exit_code = 2},
      {.name = "wrong type in an explicit file",
       .args = {"solo", "--config", "c.toml"},
       .files = {{"c.toml", "max_temperature = \"80\"\n"}},
       .err = "error: config file c.toml: TOML parse error at line 1, column 19\n  |\n1 | max_temperature = "
              "\"80\"\n"
              "  |                   ^^^^\ninvalid type: string \"80\", expected f32\n\n",
       .exit_code = 2},
      {.name = "missing explicit file",
       .args = {"solo"},
       .env = {{"MRVD_MINER_CONFIG", "none.toml"}},
       .err = "error: cannot read config file none.toml: No such file or directory\n",
       .exit_code = 2},
      {.name = "a device as the config file",
       .args = {"solo", "--config", "/dev/zero"},
       .env = token,
       .err = "error: cannot read config file /dev/zero: the file is larger than 16 MiB\n",
       .exit_code = 2},
      {.name = "UTF-16 default file",
       .args = {"solo"},
       .files = {{"mrvd-miner.toml", std::string("\xff\xfen\0=\0", 6)}},
       .err = "error: cannot read config file mrvd-miner.toml: stream did not contain valid UTF-8\n",
       .exit_code = 2},
      {.name = "network: the flag beats the variable and the file",
       .args = {"solo", "--network", "flagnet"},
       .env = {{"MRVD_NETWORK", "envnet"}},
       .files = {{"mrvd-miner.toml", "network = \"filenet\"\n"}},
       .err = "error: unknown network `flagnet` (use mainnet, testnet, or regtest)\n",
       .exit_code = 2},
      {.name = "network: the variable beats the file",
       .args = {"solo"},
       .env = {{"MRVD_NETWORK", "Regtest"}},
       .files = {{"mrvd-miner.toml", "network = \"filenet\"\n"}},
       .err = "error: unknown network `Regtest` (use mainnet, testnet, or regtest)\n",
       .exit_code = 2},
      {.name = "network: the file",
       .args = {"solo"},
       .files = {{"mrvd-miner.toml", "network = \" regtest\"\n"}},
       .err = "error: unknown network ` regtest` (use mainnet, testnet, or regtest)\n",
       .exit_code = 2},
      {.name = "blank address beats the file's",
       .args = {"solo", "--address", "   "},
       .files = {{"mrvd-miner.toml", "address = \"" + address + "\"\n"}},
       .err = "error: a payout address is required (--address, MRVD_ADDRESS, or the config file)\n",
       .exit_code = 2},
      {.name = "address of another network",
       .args = {"solo", "--network", "mainnet", "--address", " " + address + " "},
       .err = "error: payout address `" + address +
              "`: " + mrvd::decode_address(address, "mrvd").error().message() + "\n",
       .exit_code = 2},
      {.name = "no scheme",
       .args = {"solo", "--rpc-url", " 127.0.0.1:39332 "},
       .env = token,
       .err = "error: RPC URL `127.0.0.1:39332` should look like http://127.0.0.1:39332/\n",
       .exit_code = 2},
      {.name = "https",
       .args = {"solo", "--rpc-url", "https://127.0.0.1/"},
       .env = token,
       .err =
           "error: RPC URL `https://127.0.0.1/`: only http:// is supported (for a node elsewhere, use an SSH "
           "tunnel; see "
           "--help)\n",
       .exit_code = 2},
      {.name = "no host, password hidden",
       .args = {"solo", "--rpc-url", "http://user:pw@/"},
       .env = token,
       .err = "error: RPC URL `http://user:***@/` names no host\n",
       .exit_code = 2},
      {.name = "a name that looks like a loopback address",
       .args = {"solo", "--rpc-url", "http://127.0.0.1.example/"},
       .env = token,
       .err =
           "error: the node's RPC at 127.0.0.1.example is on another computer, and its token and work would "
           "cross the "
           "network unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if "
           "you "
           "mean it\n",
       .exit_code = 2},
      {.name = "all interfaces are remote",
       .args = {"solo", "--rpc-url", "http://0.0.0.0:1/"},
       .env = token,
       .err =
           "error: the node's RPC at 0.0.0.0 is on another computer, and its token and work would cross the "
           "network "
           "unencrypted; use an SSH tunnel to 127.0.0.1 (see --help), or add --rpc-allow-remote if you mean "
           "it\n",
       .exit_code = 2},
      {.name = "no cookie in the data folder",
       .args = {"solo", "--datadir", "{dir}/node"},
       .env = {{"MRVD_ADDRESS", address}},
       .err = "error: cannot read the node's RPC token from {dir}/node/.cookie (No such file or directory). "
              "Is the "
              "node "
              "running? Otherwise pass --rpc-token or --datadir.\n",
       .exit_code = 2},
      {.name = "no default data folder",
       .args = {"solo"},
       .env = {{"MRVD_ADDRESS", address}},
       .err = "error: no home or application data folder for this account; pass --rpc-token or --datadir\n",
       .exit_code = 2},
      {.name = "threads in the file",
       .args = {"solo", "--threads", "2"},
       .env = token,
       .files = {{"mrvd-miner.toml", "threads = \"lots\"\n"}},
       .err = "error: threads in the config file: lots isn't a number of threads or \"cores\"\n",
       .exit_code = 2},
      {.name = "zero threads",
       .args = {"solo", "--threads", "0"},
       .env = token,
       .err = "error: threads must be between 1 and " + max_threads + " on this machine\n",
       .exit_code = 2},
      {.name = "too many threads",
       .args = {"solo"},
       .env = with({{"MRVD_THREADS", std::to_string(2 * mrvd::hardware_thread_count() + 1)}}),
       .err = "error: threads must be between 1 and " + max_threads + " on this machine\n",
       .exit_code = 2},
      {.name = "too hot",
       .args = {"solo", "--max-temperature", "110.5"},
       .env = token,
       .err = "error: max temperature must be between 30 and 110 degrees Celsius\n",
       .exit_code = 2},
      {.name = "not a number",
       .args = {"solo"},
       .env = token,
       .files = {{"mrvd-miner.toml", "max_temperature = nan\n"}},
       .err = "error: max temperature must be between 30 and 110 degrees Celsius\n",
       .exit_code = 2},
      {.name = "token without API",
       .args = {"solo"},
       .env = with({{"MRVD_API_TOKEN", "abcdefgh12345678"}}),
       .err = "error: api_token is set but the API is off; set --api too\n",
       .exit_code = 2},
      {.name = "API host name",
       .args = {"solo", "--api", " localhost:4068 "},
       .env = token,
       .err = "error: API address `localhost:4068` is not an address like 127.0.0.1:4068\n",
       .exit_code = 2},
      {.name = "an API address holding a NUL",
       .args = {"solo"},
       .env = token,
       .files = {{"mrvd-miner.toml", "api = \"127.0.0.1\\u0000 is not an address:4068\"\n"}},
       .err = "error: API address `127.0.0.1" + std::string(1, '\0') +
              " is not an address:4068` is not an address like 127.0.0.1:4068\n",
       .exit_code = 2},
      {.name = "API on all interfaces",
       .args = {"solo", "--api", "0.0.0.0:4068"},
       .env = token,
       .err = "error: the API would be reachable from other computers on 0.0.0.0:4068; use 127.0.0.1, or add "
              "--api-allow-remote if you mean it\n",
       .exit_code = 2},
      {.name = "short API token, warned about",
       .args = {"solo", "--api", "127.0.0.1:4068", "--api-token", "short"},
       .env = token,
       .err =
           "warning: --api-token is visible to other programs in the process list; prefer MRVD_API_TOKEN or "
           "api_token in "
           "the config file\nerror: the API token must be at least 16 characters\n",
       .exit_code = 2},
      {.name = "API token of few characters",
       .args = {"solo", "--api", "127.0.0.1:4068"},
       .env = with({{"MRVD_API_TOKEN", "aaaaaaaaaaaaaaaa"}}),
       .err = "error: the API token must use at least 8 different characters; a random one is best\n",
       .exit_code = 2},
  });
}

}  // namespace
