#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mrvd/app/arg_parser.hpp"
#include "mrvd/app/log_format.hpp"
#include "mrvd/miner/threads_setting.hpp"

namespace mrvd {

// The solo options as the command line or the environment gave them; texts
// and paths exactly as supplied, blanks included.
struct SoloArgs {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> address;
  std::optional<std::string> network;
  std::optional<std::string> rpc_url;
  bool rpc_allow_remote = false;
  std::optional<std::string> rpc_token;
  std::optional<std::filesystem::path> datadir;
  std::optional<ThreadsSetting> threads;
  bool no_large_pages = false;
  bool no_battery_pause = false;
  std::optional<float> max_temperature;
  std::optional<LogFormat> log_format;
  std::optional<std::string> api;
  std::optional<std::string> api_token;
  bool api_allow_remote = false;
  std::optional<std::size_t> gpu;
};

struct BenchArgs {
  std::optional<ThreadsSetting> threads;
  bool no_large_pages = false;
  std::uint64_t seconds = 5;
  bool light = false;
  std::optional<std::size_t> gpu;
};

struct GpusArgs {};

struct InitArgs {
  std::filesystem::path path;
};

using CliCommand = std::variant<SoloArgs, BenchArgs, GpusArgs, InitArgs>;

struct Cli {
  CliCommand command;
};

// The whole command definition. Reads the solo options' environment
// variables once, now.
[[nodiscard]] CommandDef cli_command();

// The value check of --threads and MRVD_THREADS: the thread-setting text's
// refusal becomes the invalid-value reason.
[[nodiscard]] std::expected<void, std::string> check_threads_arg(std::string_view value);

// Parses the process arguments (without the program name) into a Cli, or
// gives the parser's own ending (help, version, usage error).
[[nodiscard]] std::expected<Cli, ParseExit> parse_cli(const CommandDef& command,
                                                      const std::vector<std::string>& args,
                                                      ParseStyle style = {});

}  // namespace mrvd
