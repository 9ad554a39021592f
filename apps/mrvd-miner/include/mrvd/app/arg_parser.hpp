#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrvd {

// A table-driven parser of long options with environment fallbacks, defaults,
// possible values and generated help. Parsing never prints or exits: it
// returns the matches or the text to show and the exit code to end with.

// Checks one value (from the command line or the environment); the error is
// the reason it is refused.
using ValueCheck = std::function<std::expected<void, std::string>(std::string_view)>;

struct OptionDef {
  std::string id;          // the field this option fills
  std::string name;        // long name without the dashes
  std::string value_name;  // empty for a flag, which takes no value
  std::string env;         // environment variable, empty when none
  std::optional<std::string> default_value;
  std::vector<std::string> possible_values;  // matched exactly, in this order
  std::string help;
  ValueCheck check;          // empty: any value is accepted
  bool require_utf8 = true;  // false for paths: any operating-system string
  // Sampled when the definition is built: a variable that is present supplies
  // its value even when it is empty.
  std::optional<std::string> env_value;

  [[nodiscard]] bool is_flag() const { return value_name.empty(); }
};

// A named group of option ids; the groups here allow any of their members together.
struct ArgGroup {
  std::string name;
  std::vector<std::string> ids;
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string version;  // top-level only: adds -V/--version
  std::vector<OptionDef> options;
  std::vector<CommandDef> subcommands;
  std::vector<ArgGroup> groups;
  bool subcommand_required = false;

  // Reads the environment variable of every option that names one.
  void sample_environment();
};

struct ArgMatches {
  std::string subcommand;                     // empty when none was given
  std::map<std::string, std::string> values;  // option id -> value (command line, env or default)
  std::map<std::string, bool> flags;          // option id -> given

  [[nodiscard]] const std::string* value(std::string_view id) const;
  [[nodiscard]] bool flag(std::string_view id) const;
};

// The parser's own ending: help or version (exit 0, standard output) or a
// usage error (exit 2, standard error).
struct ParseExit {
  int exit_code = 0;
  std::string out;
  std::string err;
};

struct ParseStyle {
  bool colour = false;  // colour the usage error, for a terminal
};

// Parses `args` (the process arguments without the program name).
[[nodiscard]] std::expected<ArgMatches, ParseExit> parse_args(const CommandDef& root,
                                                              const std::vector<std::string>& args,
                                                              ParseStyle style = {});

// The help text of `command` (a subcommand is shown under `root`'s name).
[[nodiscard]] std::string render_help(const CommandDef& root, const CommandDef* command);

// A usage error in the parser's own format for an error found after parsing.
[[nodiscard]] ParseExit usage_error(const CommandDef& root, const CommandDef* command,
                                    std::string_view message, ParseStyle style = {});

// The number-parsing reasons used for integer and float options.
[[nodiscard]] std::expected<void, std::string> check_unsigned(std::string_view text, std::uint64_t max);
[[nodiscard]] std::expected<void, std::string> check_float(std::string_view text);
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
[[nodiscard]] std::optional<float> parse_float(std::string_view text);

}  // namespace mrvd
