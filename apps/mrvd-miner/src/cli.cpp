/*
 * Defines the command line as a tree of subcommands and options, then turns parsed arguments into
 * the typed struct of the chosen subcommand. cli_command builds the tree, and parse_cli hands it
 * to parse_args and reads the matches back. The two halves are tied together by plain strings: an
 * option's id and a subcommand's name must be spelled the same where they are declared and where
 * they are read. Value checks attached to the options run during parsing, so the later conversions
 * use the same parsers and bounds.
 */
#include "mrvd/app/cli.hpp"

#include <fmt/format.h>

#include <limits>

#include "mrvd/app/version.hpp"
#include "mrvd/platform/paths.hpp"

namespace mrvd {
namespace {

// Builds an option from its id and derives the command-line name by turning underscores into
// dashes: "rpc_url" is typed as --rpc-url but looked up as "rpc_url". An empty env names no
// environment variable, and without a check the text gets no validation here.
OptionDef value_option(std::string id, std::string value_name, std::string env, std::string help,
                       ValueCheck check = {}) {
  OptionDef o;
  // The name is copied from the id before the id is moved away below; swapping the two would build
  // the name from a moved-from string.
  o.name = id;
  for (auto& c : o.name) {
    if (c == '_') c = '-';
  }
  o.id = std::move(id);
  o.value_name = std::move(value_name);
  o.env = std::move(env);
  o.help = std::move(help);
  o.check = std::move(check);
  return o;
}

// Same as value_option, but with the UTF-8 requirement lifted, since a file name may hold other
// bytes.
OptionDef path_option(std::string id, std::string value_name, std::string env, std::string help) {
  OptionDef o = value_option(std::move(id), std::move(value_name), std::move(env), std::move(help));
  o.require_utf8 = false;
  return o;
}

// An empty value name is what sets a flag apart from an option that takes a value.
OptionDef flag_option(std::string id, std::string help) {
  return value_option(std::move(id), "", "", std::move(help));
}

// The bound is that of std::size_t, the type gpu_of converts to, so a number accepted here fits
// there.
std::expected<void, std::string> check_gpu_number(std::string_view v) {
  return check_unsigned(v, std::numeric_limits<std::size_t>::max());
}

std::expected<void, std::string> check_u64(std::string_view v) {
  return check_unsigned(v, std::numeric_limits<std::uint64_t>::max());
}

// Copies the ids present at the time of the call, so call it after the last option has been added;
// a later one would be missing from the group.
ArgGroup group_of(std::string name, const std::vector<OptionDef>& options) {
  ArgGroup g{std::move(name), {}};
  for (const auto& o : options) g.ids.push_back(o.id);
  return g;
}

// Options that take a value also name an MRVD_ environment variable here; the flags have none.
// When adding an option, read its id in parse_cli's solo branch too, or its value is dropped.
CommandDef solo_command() {
  CommandDef c;
  c.name = "solo";
  c.about = "Mine against your own node and keep the whole reward";
  c.options.push_back(path_option("config", "CONFIG", "MRVD_MINER_CONFIG",
                                  "Config file. Defaults to ./mrvd-miner.toml if it exists"));
  c.options.push_back(value_option("address", "ADDRESS", "MRVD_ADDRESS", "Address your rewards are paid to"));
  c.options.push_back(value_option("network", "NETWORK", "MRVD_NETWORK", ""));
  c.options.push_back(value_option(
      "rpc_url", "RPC_URL", "MRVD_RPC_URL",
      "Node RPC, e.g. http://127.0.0.1:39332/. Plain HTTP: for a node on another computer, use an SSH tunnel "
      "(`ssh -N -L 39332:127.0.0.1:39332 user@node-host`) and point this at 127.0.0.1, rather than "
      "--rpc-allow-remote"));
  c.options.push_back(
      flag_option("rpc_allow_remote",
                  "Allow an --rpc-url on another computer. Its RPC token and the work it sends then "
                  "cross the network unencrypted"));
  c.options.push_back(value_option("rpc_token", "RPC_TOKEN", "MRVD_RPC_TOKEN", ""));
  c.options.push_back(
      path_option("datadir", "DATADIR", "MRVD_DATADIR",
                  "The node's data directory, to read its RPC token from. Defaults to the node's own "
                  "default (this account's application data folder)"));
  c.options.push_back(
      value_option("threads", "THREADS", "MRVD_THREADS",
                   "Mining threads: a number, or `cores` for one per physical core (best on a "
                   "machine given over to mining). Leave out for half of what you have",
                   check_threads_arg));
  c.options.push_back(
      flag_option("no_large_pages",
                  "Don't try large pages for RandomX's dataset (they're tried by default, and normal "
                  "pages used if the machine doesn't allow them)"));
  c.options.push_back(flag_option("no_battery_pause", "Keep mining on battery power"));
  c.options.push_back(value_option("max_temperature", "MAX_TEMPERATURE", "MRVD_MAX_TEMPERATURE",
                                   "Pause above this processor temperature in Celsius", check_float));
  OptionDef log_format = value_option("log_format", "LOG_FORMAT", "MRVD_LOG_FORMAT", "");
  // Keep these names in step with log_format_from_name, which parse_cli uses to convert the
  // accepted text.
  log_format.possible_values = {"text", "json"};
  c.options.push_back(std::move(log_format));
  c.options.push_back(
      value_option("api", "API", "MRVD_API", "Serve read-only status for watchdogs, e.g. 127.0.0.1:4068"));
  c.options.push_back(value_option("api_token", "API_TOKEN", "MRVD_API_TOKEN",
                                   "Allow pause and resume over the API with this token (16+ characters)"));
  c.options.push_back(
      flag_option("api_allow_remote", "Allow the API on an address other computers can reach"));
  c.options.push_back(
      value_option("gpu", "GPU", "MRVD_GPU",
                   "Also mine KawPow on this GPU (its number from `mrvd-miner gpus`): the GPU lane, "
                   "beside RandomX on the processor",
                   check_gpu_number));
  c.groups.push_back(group_of("SoloArgs", c.options));
  return c;
}

// No option here names an environment variable, so MRVD_THREADS or MRVD_GPU set for solo mining
// doesn't change what a benchmark measures.
CommandDef bench_command() {
  CommandDef c;
  c.name = "bench";
  c.about = "Measure this machine's speed without connecting to anything";
  c.options.push_back(value_option("threads", "THREADS", "",
                                   "Mining threads: a number, or `cores` for one per physical core",
                                   check_threads_arg));
  c.options.push_back(flag_option("no_large_pages", "Don't try large pages for RandomX's dataset"));
  OptionDef seconds = value_option("seconds", "SECONDS", "", "", check_u64);
  // Defaults are given as text, like typed values. parse_cli repeats this 5 as its fallback, so
  // change both together.
  seconds.default_value = "5";
  c.options.push_back(std::move(seconds));
  c.options.push_back(flag_option("light", "RandomX's low-memory mode (256 MB instead of 2.3 GB): slower"));
  c.options.push_back(
      value_option("gpu", "GPU", "",
                   "Measure KawPow on this GPU (its number from `mrvd-miner gpus`) instead of "
                   "RandomX on the processor",
                   check_gpu_number));
  c.groups.push_back(group_of("Bench", c.options));
  return c;
}

CommandDef gpus_command() {
  CommandDef c;
  c.name = "gpus";
  c.about = "List the GPUs that can mine KawPow (OpenCL)";
  return c;
}

CommandDef init_command() {
  CommandDef c;
  c.name = "init";
  c.about = "Write a commented example config file";
  OptionDef path = path_option("path", "PATH", "", "");
  // parse_cli falls back to the same file name, so the two must agree.
  path.default_value = "mrvd-miner.toml";
  c.options.push_back(std::move(path));
  c.groups.push_back(group_of("Init", c.options));
  return c;
}

// An option without a value becomes nullopt rather than an empty string, so later code can tell
// "not given" from "given but empty".
std::optional<std::string> text_of(const ArgMatches& m, std::string_view id) {
  if (const auto* v = m.value(id)) return *v;
  return std::nullopt;
}

std::optional<std::filesystem::path> path_of(const ArgMatches& m, std::string_view id) {
  if (const auto* v = m.value(id)) return path_from_utf8(*v);
  return std::nullopt;
}

// The values were checked while parsing, so these conversions succeed.
std::optional<ThreadsSetting> threads_of(const ArgMatches& m) {
  // Shared by solo and bench, which both declare the id "threads". Text that doesn't parse would
  // end as nullopt, the same as leaving the option out.
  if (const auto* v = m.value("threads")) {
    if (auto t = parse_threads_setting(*v)) return *t;
  }
  return std::nullopt;
}

// Parses with the same upper bound as check_gpu_number, so the cast to std::size_t can't cut the
// number short.
std::optional<std::size_t> gpu_of(const ArgMatches& m) {
  if (const auto* v = m.value("gpu")) {
    if (auto n = parse_unsigned(*v, std::numeric_limits<std::size_t>::max()))
      return static_cast<std::size_t>(*n);
  }
  return std::nullopt;
}

}  // namespace

// Runs the parser that threads_of uses later and keeps just its error message, so what passes here
// also converts there.
std::expected<void, std::string> check_threads_arg(std::string_view value) {
  auto parsed = parse_threads_setting(value);
  if (parsed) return {};
  return std::unexpected(parsed.error().message());
}

CommandDef cli_command() {
  CommandDef root;
  root.name = "mrvd-miner";
  root.version = std::string(program_version);
  root.about = "Morvaine standalone miner. No developer fee, no private keys.";
  root.subcommand_required = true;
  // Each name in this list needs a matching branch in parse_cli; without one, the subcommand
  // parses and is then reported as not recognized.
  root.subcommands = {solo_command(), bench_command(), gpus_command(), init_command()};
  root.groups.push_back(ArgGroup{"Cli", {}});
  // Called once the subcommands are in place, because the options that name environment variables
  // belong to them and not to the root.
  root.sample_environment();
  return root;
}

// Passes a ParseExit from parse_args on unchanged. Otherwise it picks the branch by subcommand
// name and returns a Cli holding that subcommand's arguments.
std::expected<Cli, ParseExit> parse_cli(const CommandDef& command, const std::vector<std::string>& args,
                                        ParseStyle style) {
  auto parsed = parse_args(command, args, style);
  if (!parsed) return std::unexpected(parsed.error());
  const ArgMatches& m = *parsed;
  if (m.subcommand.empty()) {
    return std::unexpected(
        usage_error(command, nullptr, "a subcommand is required but one was not provided", style));
  }
  if (m.subcommand == "solo") {
    SoloArgs a;
    a.config = path_of(m, "config");
    a.address = text_of(m, "address");
    a.network = text_of(m, "network");
    a.rpc_url = text_of(m, "rpc_url");
    a.rpc_allow_remote = m.flag("rpc_allow_remote");
    a.rpc_token = text_of(m, "rpc_token");
    a.datadir = path_of(m, "datadir");
    a.threads = threads_of(m);
    a.no_large_pages = m.flag("no_large_pages");
    a.no_battery_pause = m.flag("no_battery_pause");
    // Left unset when the option is absent. Text that gets this far has already passed
    // check_float.
    if (const auto* v = m.value("max_temperature")) a.max_temperature = parse_float(*v);
    if (const auto* v = m.value("log_format")) a.log_format = log_format_from_name(*v);
    a.api = text_of(m, "api");
    a.api_token = text_of(m, "api_token");
    a.api_allow_remote = m.flag("api_allow_remote");
    a.gpu = gpu_of(m);
    return Cli{std::move(a)};
  }
  if (m.subcommand == "bench") {
    BenchArgs a;
    a.threads = threads_of(m);
    a.no_large_pages = m.flag("no_large_pages");
    if (const auto* v = m.value("seconds")) {
      // The declared default also arrives here as text, so a run without --seconds parses "5". The
      // range isn't narrowed at this point; run_bench clamps it.
      a.seconds = parse_unsigned(*v, std::numeric_limits<std::uint64_t>::max()).value_or(5);
    }
    a.light = m.flag("light");
    a.gpu = gpu_of(m);
    return Cli{a};
  }
  if (m.subcommand == "gpus") return Cli{GpusArgs{}};
  if (m.subcommand == "init") return Cli{InitArgs{path_of(m, "path").value_or("mrvd-miner.toml")}};
  // Reached when the parsed name has no branch above.
  return std::unexpected(usage_error(
      command, nullptr, fmt::format("the subcommand '{}' wasn't recognized", m.subcommand), style));
}

}  // namespace mrvd
