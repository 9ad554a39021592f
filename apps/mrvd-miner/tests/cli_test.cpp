/*
 * Feeds argument lists and a made-up environment to the miner's command-line parser and compares
 * the parsed settings, or the exit code and text, with what is expected. Nearly all cases go
 * through parse, which first puts the given variables into the command definition, so the
 * variables of the real process do not decide a result. A success holds a variant with one
 * argument type per subcommand; anything that ends the program early, help and version included,
 * comes back as the error value with an exit code and separate out and err texts. Expected
 * refusals are built by usage_error and compared whole, so a change of wording in the parser has
 * to be repeated here.
 */
#include "mrvd/app/cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "mrvd/app/version.hpp"

namespace {

using mrvd::BenchArgs;
using mrvd::Cli;
using mrvd::CommandDef;
using mrvd::InitArgs;
using mrvd::SoloArgs;
using mrvd::ThreadsSetting;

// The definition with the solo variables set as given (and all others absent).
CommandDef command_with_env(const std::map<std::string, std::string>& env) {
  CommandDef c = mrvd::cli_command();
  // Each option of each subcommand is overwritten, including those the map does not mention, so
  // nothing that cli_command() may have stored there survives.
  for (auto& sub : c.subcommands) {
    for (auto& o : sub.options) {
      // An option without a variable goes straight to env.end(), so an empty name is never looked
      // up in the map.
      const auto it = o.env.empty() ? env.end() : env.find(o.env);
      // A variable set to an empty text becomes an optional holding "", which differs from nullopt
      // for a variable that is absent. EnvironmentFillsWhatTheCommandLineLeavesOpen depends on
      // that difference.
      o.env_value = it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
  }
  return c;
}

// The arguments start with the subcommand or a top-level flag; the program's own name is not among
// them.
std::expected<Cli, mrvd::ParseExit> parse(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env = {}) {
  return mrvd::parse_cli(command_with_env(env), args);
}

// With message M and usage U the result is "error: M", a blank line, "Usage: U", a blank line and
// the closing hint. A tip, if given, adds its own indented line and a blank line before the usage.
std::string usage_error(const std::string& message, const std::string& usage, const std::string& tip = "") {
  std::string e = "error: " + message + "\n\n";
  if (!tip.empty()) e += "  tip: " + tip + "\n\n";
  return e + "Usage: " + usage + "\n\nFor more information, try '--help'.\n";
}

// One line gives every kind of value at once. Text such as " a " keeps its blanks, while the
// thread setting accepts " cores " with blanks around it, and both number options take a leading
// plus.
TEST(Cli, SoloFieldsFromTheCommandLine) {
  const auto cli = parse({"solo",
                          "--config",
                          "c.toml",
                          "--address",
                          " a ",
                          "--network=",
                          "--rpc-url",
                          "http://x/",
                          "--rpc-allow-remote",
                          "--rpc-token",
                          "t",
                          "--datadir",
                          "/d",
                          "--threads",
                          " cores ",
                          "--no-large-pages",
                          "--no-battery-pause",
                          "--max-temperature",
                          "+70.5",
                          "--log-format",
                          "json",
                          "--api",
                          "127.0.0.1:1",
                          "--api-token",
                          "",
                          "--api-allow-remote",
                          "--gpu",
                          "+3"});
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  const auto& a = std::get<SoloArgs>(cli->command);
  EXPECT_EQ(a.config, std::filesystem::path("c.toml"));
  EXPECT_EQ(a.address, " a ");
  // "--network=" supplies an empty value, so the field is present and empty. EXPECT_EQ against ""
  // would fail for an absent one.
  EXPECT_EQ(a.network, "");
  EXPECT_EQ(a.rpc_url, "http://x/");
  EXPECT_TRUE(a.rpc_allow_remote);
  EXPECT_EQ(a.rpc_token, "t");
  EXPECT_EQ(a.datadir, std::filesystem::path("/d"));
  EXPECT_EQ(a.threads, ThreadsSetting::cores());
  EXPECT_TRUE(a.no_large_pages);
  EXPECT_TRUE(a.no_battery_pause);
  // 70.5 has an exact binary form, so comparing floats for equality holds here.
  EXPECT_EQ(a.max_temperature, 70.5f);
  EXPECT_EQ(a.log_format, mrvd::LogFormat::Json);
  EXPECT_EQ(a.api, "127.0.0.1:1");
  EXPECT_EQ(a.api_token, "");
  EXPECT_TRUE(a.api_allow_remote);
  EXPECT_EQ(a.gpu, 3u);
}

TEST(Cli, EnvironmentFillsWhatTheCommandLineLeavesOpen) {
  const auto cli = parse({"solo", "--threads", "3"}, {{"MRVD_THREADS", "bogus"},
                                                      {"MRVD_ADDRESS", ""},
                                                      {"MRVD_LOG_FORMAT", "json"},
                                                      {"MRVD_MAX_TEMPERATURE", "nan"},
                                                      {"MRVD_GPU", "0"}});
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  const auto& a = std::get<SoloArgs>(cli->command);
  EXPECT_EQ(a.threads, ThreadsSetting::of_count(3));  // the invalid variable is never looked at
  EXPECT_EQ(a.address, "");                           // present though empty
  EXPECT_EQ(a.log_format, mrvd::LogFormat::Json);
  // NaN is unequal to itself, so EXPECT_EQ could never succeed and std::isnan has to be used. The
  // value passes the parser unchanged; no range is applied to it here.
  EXPECT_TRUE(std::isnan(*a.max_temperature));
  EXPECT_EQ(a.gpu, 0u);
  // The map has no variable for the network, so the field stays absent, unlike the address, which
  // was given as empty.
  EXPECT_FALSE(a.network.has_value());
}

// These variables do fill the solo options of the same names, so the absent fields below show that
// bench does not read them.
TEST(Cli, BenchGpusAndInitIgnoreTheEnvironment) {
  const std::map<std::string, std::string> env = {{"MRVD_THREADS", "2"}, {"MRVD_GPU", "1"}};
  const auto bench = parse({"bench"}, env);
  ASSERT_TRUE(bench.has_value());
  const auto& b = std::get<BenchArgs>(bench->command);
  EXPECT_FALSE(b.threads.has_value());
  EXPECT_FALSE(b.gpu.has_value());
  // The default is filled in by the parser, so seconds is a plain number and not an optional.
  EXPECT_EQ(b.seconds, 5u);
  const auto bench2 = parse({"bench", "--seconds", "0", "--light", "--threads", "8", "--gpu", "1"});
  ASSERT_TRUE(bench2.has_value());
  const auto& b2 = std::get<BenchArgs>(bench2->command);
  // Zero is an accepted value and is not replaced by the default of 5.
  EXPECT_EQ(b2.seconds, 0u);
  EXPECT_TRUE(b2.light);
  EXPECT_EQ(b2.threads, ThreadsSetting::of_count(8));
  EXPECT_EQ(b2.gpu, 1u);
  // This is 2^64 - 1, the largest value the field can hold.
  // IntegerValuesAreDecimalWithAnOptionalPlus shows the next one being refused.
  EXPECT_EQ(std::get<BenchArgs>(parse({"bench", "--seconds", "18446744073709551615"})->command).seconds,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<InitArgs>(parse({"init"})->command).path, std::filesystem::path("mrvd-miner.toml"));
  EXPECT_EQ(std::get<InitArgs>(parse({"init", "--path", "x.toml"})->command).path,
            std::filesystem::path("x.toml"));
  EXPECT_TRUE(std::holds_alternative<mrvd::GpusArgs>(parse({"gpus"})->command));
}

// A name with an unpaired surrogate, written as program_arguments and
// environment_variable give it (WTF-8 on Windows; on Linux the same bytes are
// a name that is not UTF-8), and the name that must reach the file system.
const std::string kLoneSurrogate =
    "a\xED\xA0\x80"
    "b";
#ifdef _WIN32
// Windows paths hold 16-bit units, so the bytes ED A0 80 have to become the single unit D800: 0xD
// from the first byte, then six bits each from 0x20 and 0x00. The literal is split because a "b"
// directly after the escape would be read as one more hexadecimal digit.
const std::filesystem::path kLoneSurrogatePath(
    std::wstring(L"a\xD800"
                 L"b"));
#else
// Paths on other systems are plain bytes, so the name has to come through unchanged.
const std::filesystem::path kLoneSurrogatePath(kLoneSurrogate);
#endif

// The name arrives as a separate argument, after an equals sign and from the environment, and must
// survive all three routes. Comparing native() looks at the stored units directly, without a
// conversion that could fail or replace the unpaired surrogate.
TEST(Cli, PathsKeepNamesThatAreNotUnicode) {
  const auto init = parse({"init", "--path", kLoneSurrogate});
  ASSERT_TRUE(init.has_value()) << init.error().err;
  EXPECT_EQ(std::get<InitArgs>(init->command).path.native(), kLoneSurrogatePath.native());
  const auto solo = parse({"solo", "--config=" + kLoneSurrogate}, {{"MRVD_DATADIR", kLoneSurrogate}});
  ASSERT_TRUE(solo.has_value()) << solo.error().err;
  const auto& a = std::get<SoloArgs>(solo->command);
  EXPECT_EQ(a.config->native(), kLoneSurrogatePath.native());
  EXPECT_EQ(a.datadir->native(), kLoneSurrogatePath.native());
}

TEST(Cli, UsageErrors) {
  // One refused command line. An empty environment map means that no variable is set.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::string solo = "mrvd-miner solo [OPTIONS]";
  // A refused value is reported under its option even when it came from a variable, as with
  // MRVD_THREADS. "--light" after "--threads" is not taken as its value, so the value counts as
  // missing, yet "-1" after "--seconds" is taken and then refused as a number. Log formats must
  // match exactly, without other capitals or blanks. The usage line follows the subcommand, and
  // gpus has no "[OPTIONS]" in its own.
  const Case cases[] = {
      {{"solo", "--adress", "x"},
       {},
       usage_error("unexpected argument '--adress' found", solo, "a similar argument exists: '--address'")},
      {{"solo", "--address", "a", "--address", "a"},
       {},
       usage_error("the argument '--address <ADDRESS>' cannot be used multiple times", solo)},
      {{"solo", "--rpc-allow-remote=yes"},
       {},
       usage_error("unexpected value 'yes' for '--rpc-allow-remote' found; no more were expected", solo)},
      {{"solo", "--rpc-allow-remote", "--rpc-allow-remote"},
       {},
       usage_error("the argument '--rpc-allow-remote' cannot be used multiple times", solo)},
      {{"solo", "--address"},
       {},
       usage_error("a value is required for '--address <ADDRESS>' but none was supplied", solo)},
      {{"solo", "--threads", "--light"},
       {},
       usage_error("a value is required for '--threads <THREADS>' but none was supplied", solo)},
      {{"solo"},
       {{"MRVD_THREADS", ""}},
       usage_error("invalid value '' for '--threads <THREADS>':  isn't a number of threads or \"cores\"",
                   solo)},
      {{"solo", "--threads", "core"},
       {},
       usage_error(
           "invalid value 'core' for '--threads <THREADS>': core isn't a number of threads or \"cores\"",
           solo)},
      {{"solo", "--log-format", "JSON"},
       {},
       usage_error("invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n  [possible values: text, json]",
                   solo)},
      {{"solo"},
       {{"MRVD_LOG_FORMAT", " json"}},
       usage_error("invalid value ' json' for '--log-format <LOG_FORMAT>'\n  [possible values: text, json]",
                   solo)},
      {{"solo", "--gpu", " 1"},
       {},
       usage_error("invalid value ' 1' for '--gpu <GPU>': invalid digit found in string", solo)},
      {{"solo", "--gpu", "18446744073709551616"},
       {},
       usage_error(
           "invalid value '18446744073709551616' for '--gpu <GPU>': number too large to fit in target type",
           solo)},
      {{"solo", "--max-temperature", "hot"},
       {},
       usage_error("invalid value 'hot' for '--max-temperature <MAX_TEMPERATURE>': invalid float literal",
                   solo)},
      {{"solo", "--max-temperature", " 70"},
       {},
       usage_error("invalid value ' 70' for '--max-temperature <MAX_TEMPERATURE>': invalid float literal",
                   solo)},
      // Text values are refused, from either source, where a path would be taken.
      {{"solo", "--threads", "1" + kLoneSurrogate}, {}, usage_error("invalid UTF-8 was detected", solo)},
      {{"solo"}, {{"MRVD_ADDRESS", kLoneSurrogate}}, usage_error("invalid UTF-8 was detected", solo)},
      {{"bench", "--threads", "\xED\xB0\x80"},
       {},
       usage_error("invalid UTF-8 was detected", "mrvd-miner bench [OPTIONS]")},
      {{"solo", "--version"}, {}, usage_error("unexpected argument '--version' found", solo)},
      {{"solo", "-a"}, {}, usage_error("unexpected argument '-a' found", solo)},
      {{"init", "file.toml"},
       {},
       usage_error("unexpected argument 'file.toml' found", "mrvd-miner init [OPTIONS]")},
      {{"gpus", "--x"}, {}, usage_error("unexpected argument '--x' found", "mrvd-miner gpus")},
      {{"sol"},
       {},
       usage_error("unrecognized subcommand 'sol'", "mrvd-miner <COMMAND>",
                   "a similar subcommand exists: 'solo'")},
      {{"--threads", "2"}, {}, usage_error("unexpected argument '--threads' found", "mrvd-miner <COMMAND>")},
      {{"help", "nope"}, {}, usage_error("unrecognized subcommand 'nope'", "mrvd-miner <COMMAND>")},
      {{"bench", "--seconds", "-1"},
       {},
       usage_error("invalid value '-1' for '--seconds <SECONDS>': invalid digit found in string",
                   "mrvd-miner bench [OPTIONS]")},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args, c.env);
    // Asserted and not merely expected, because reading error() from a successful result is
    // undefined. The message prints the first argument, so each case needs at least one.
    ASSERT_FALSE(r.has_value()) << c.args[0];
    EXPECT_EQ(r.error().exit_code, 2);
    // Usage errors go to err alone; out is kept for help and version text.
    EXPECT_EQ(r.error().out, "");
    EXPECT_EQ(r.error().err, c.err);
  }
}

// Integers are decimal only: no octal for a leading zero, no hexadecimal, no
// digit separators or digits of other scripts, no blanks.
TEST(Cli, IntegerValuesAreDecimalWithAnOptionalPlus) {
  // An absent parsed value marks a refusal, and only then is reason used.
  struct Case {
    std::string value;
    std::optional<std::uint64_t> parsed;
    std::string reason;  // when refused
  };
  // A leading zero changes nothing: "010" is 10, not 8. The two long numbers are 2^64 - 1, which
  // fits, and 2^64, which does not and has a reason of its own. A lone "+" counts as an invalid
  // digit, whereas only a truly empty value is reported as empty.
  const Case cases[] = {
      {"010", 10, ""},
      {"+0", 0, ""},
      {"0009", 9, ""},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"0x10", std::nullopt, "invalid digit found in string"},
      {"1_000", std::nullopt, "invalid digit found in string"},
      {"1 ", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-0", std::nullopt, "invalid digit found in string"},
      {"\xd9\xa3", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    // The equals sign ties the value to the option, so "-0" and the empty text reach the number
    // parser and are not taken for something else. The same value goes through a solo option and a
    // bench option, which must agree.
    const auto gpu = parse({"solo", "--gpu=" + c.value});
    const auto seconds = parse({"bench", "--seconds=" + c.value});
    // This tests whether a number is present, not whether it is nonzero, so "+0" still takes the
    // accepting branch.
    if (c.parsed) {
      ASSERT_TRUE(gpu.has_value()) << c.value << gpu.error().err;
      ASSERT_TRUE(seconds.has_value()) << c.value << seconds.error().err;
      EXPECT_EQ(std::get<SoloArgs>(gpu->command).gpu, *c.parsed) << c.value;
      EXPECT_EQ(std::get<BenchArgs>(seconds->command).seconds, *c.parsed) << c.value;
    } else {
      ASSERT_FALSE(gpu.has_value()) << c.value;
      ASSERT_FALSE(seconds.has_value()) << c.value;
      EXPECT_EQ(gpu.error().err, usage_error("invalid value '" + c.value + "' for '--gpu <GPU>': " + c.reason,
                                             "mrvd-miner solo [OPTIONS]"));
      EXPECT_EQ(seconds.error().err,
                usage_error("invalid value '" + c.value + "' for '--seconds <SECONDS>': " + c.reason,
                            "mrvd-miner bench [OPTIONS]"));
    }
  }
}

TEST(Cli, TemperatureIsADecimalFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  // Values out of range are accepted and become infinity or zero. "1e39" is above the largest
  // float, about 3.4e38, and gives infinity; "1e-50" is below the smallest and gives 0. A 1 with
  // 500 zeros and "e-10" is 10^490, too large for a double despite its negative exponent, so the
  // exponent's sign alone cannot decide the outcome.
  const std::pair<std::string, float> accepted[] = {
      {"010", 10.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"-1e2", -100.0f},
      {"+2.5E-1", 0.25f},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e39", inf},
      {"-1e400", -inf},
      {"1e-50", 0.0f},
      // Beyond a double's range either way, whatever the exponent's sign.
      {"0." + std::string(400, '0') + "1", 0.0f},
      {"-0." + std::string(400, '0') + "1e2", -0.0f},
      {"1" + std::string(500, '0') + "e-10", inf},
      {"-1" + std::string(500, '0') + ".5", -inf},
      {"1e-99999999999999999999", 0.0f},
      {"1e+99999999999999999999", inf},
  };
  for (const auto& [value, expected] : accepted) {
    const auto r = parse({"solo", "--max-temperature=" + value});
    ASSERT_TRUE(r.has_value()) << value << r.error().err;
    EXPECT_EQ(std::get<SoloArgs>(r->command).max_temperature, expected) << value;
  }
  // NaN is taken in different letter cases and with a sign, and needs std::isnan because it equals
  // nothing.
  for (const std::string value : {"NaN", "nan", "-nan"}) {
    const auto r = parse({"solo", "--max-temperature=" + value});
    ASSERT_TRUE(r.has_value()) << value;
    EXPECT_TRUE(std::isnan(*std::get<SoloArgs>(r->command).max_temperature)) << value;
  }
  // The whole value has to be a decimal number. A valid start is not enough, as "1.0f", "7 " and
  // "infinit" show, and neither are the hexadecimal forms that the C library's strtof would read.
  // "5." and ".5" are accepted above, but "." has no digit at all.
  for (const std::string value :
       {"0x10", "0x1p3", "1e", "1,5", "e5", ".", "infinit", "1.0f", "--5", "7 ", ""}) {
    const auto r = parse({"solo", "--max-temperature=" + value});
    ASSERT_FALSE(r.has_value()) << value;
    const std::string reason =
        value.empty() ? "cannot parse float from empty string" : "invalid float literal";
    EXPECT_EQ(r.error().err, usage_error("invalid value '" + value +
                                             "' for '--max-temperature <MAX_TEMPERATURE>': " + reason,
                                         "mrvd-miner solo [OPTIONS]"));
  }
}

TEST(Cli, ColourOnlyWhenAsked) {
  // Calls parse_cli directly because parse leaves the style at its default. That default must stay
  // without colour, or the exact comparisons in the other tests would meet escape sequences.
  const auto r = mrvd::parse_cli(command_with_env({}), {"solo", "--bogus"}, mrvd::ParseStyle{true});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().err.starts_with("\x1b[1;31merror:\x1b[0m "));
}

TEST(Cli, HelpAndVersion) {
  // All three spellings end with code 0 and write to out, although the result is still an error
  // value, since there is no command to run.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    const auto r = parse(args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().exit_code, 0);
    EXPECT_EQ(r.error().err, "");
    EXPECT_TRUE(
        r.error().out.starts_with("Morvaine standalone miner. No developer fee, no private keys.\n\nUsage: "
                                  "mrvd-miner <COMMAND>\n\nCommands:\n  solo   Mine against your own node "
                                  "and keep the whole reward\n  bench  Measure"))
        << r.error().out;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-V"}}) {
    const auto r = parse(args);
    EXPECT_EQ(r.error().exit_code, 0);
    EXPECT_EQ(r.error().out, "mrvd-miner " + std::string(mrvd::program_version) + "\n");
  }
  // No arguments at all gives the same text as "--help", but on err and with code 2, so a script
  // that forgot the subcommand sees a failure.
  const auto none = parse({});
  EXPECT_EQ(none.error().exit_code, 2);
  EXPECT_EQ(none.error().out, "");
  EXPECT_EQ(none.error().err, parse({"--help"}).error().out);
  // Both ways of asking for a subcommand's help must print the same text.
  const auto solo_help = parse({"help", "solo"});
  EXPECT_EQ(solo_help.error().exit_code, 0);
  EXPECT_EQ(solo_help.error().out, parse({"solo", "--help"}).error().out);
  EXPECT_TRUE(solo_help.error().out.starts_with(
      "Mine against your own node and keep the whole reward\n\nUsage: mrvd-miner solo [OPTIONS]\n\nOptions:\n"
      "      --config <CONFIG>\n          Config file. Defaults to ./mrvd-miner.toml if it exists\n"
      "          [env: MRVD_MINER_CONFIG]\n"));
}

// The variables are set to recognisable values so that a help text showing current values would be
// caught.
TEST(Cli, HelpNamesTokenVariablesButNeverTheirValues) {
  const auto r =
      parse({"solo", "--help"}, {{"MRVD_RPC_TOKEN", "secret-rpc-value"}, {"MRVD_API_TOKEN", "secret-api"}});
  const std::string& help = r.error().out;
  EXPECT_NE(help.find("[env: MRVD_RPC_TOKEN]"), std::string::npos);
  EXPECT_NE(help.find("[env: MRVD_API_TOKEN]"), std::string::npos);
  // Both values contain "secret", so one search covers the two of them. It also means that the
  // help text itself cannot use that word without failing this test.
  EXPECT_EQ(help.find("secret"), std::string::npos);
  EXPECT_NE(help.find("[possible values: text, json]"), std::string::npos);
  EXPECT_NE(parse({"bench", "--help"}).error().out.find("--seconds <SECONDS>\n          [default: 5]\n"),
            std::string::npos);
}

}  // namespace
