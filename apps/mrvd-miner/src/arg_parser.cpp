/*
 * Parses a command line against a tree of command and option definitions and renders the help and
 * error texts. Whatever ends the run early, help and version included, comes back as a ParseExit
 * with exit code and text; nothing here prints. A value comes from the command line first, then
 * from the environment, then from the default. sample_environment has to run before parse_args,
 * because the parser reads only the stored env_value. The number readers at the end do not depend
 * on the parser.
 */
#include "mrvd/app/arg_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "mrvd/common/text.hpp"
#include "mrvd/platform/environment.hpp"

namespace mrvd {
namespace {

constexpr std::string_view kBoldRed = "\x1b[1;31m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";
// Counted in bytes with the indent included; append_wrapped breaks lines by it.
constexpr std::size_t kHelpWidth = 100;

std::string paint(std::string_view text, std::string_view colour, const ParseStyle& style) {
  if (!style.colour) return std::string(text);
  return fmt::format("{}{}{}", colour, text, kReset);
}

// Edits between two names, a swap of neighbours counting as one.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that turn the first i characters of a into the first j of b, so
  // the first row and column are plain insertions and deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters are the same pair in reverse, so both are settled by one edit on
      // top of d[i - 2][j - 2]. "bnech" is thus 1 away from "bench", not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The nearest candidate, when it is close enough to be a likely misspelling.
std::optional<std::string> nearest(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const auto& c : candidates) {
    const std::size_t d = edit_distance(typed, c);
    const std::size_t longest = std::max(typed.size(), c.size());
    // A candidate passes when the distance is at most a third of the longer name, or at most 1.
    // Distance 2 with a longest length of 6 passes, since 6 > 6 is false; 3 with a length of 8
    // does not, since 9 > 8.
    if (d * 3 > longest && d > 1) continue;
    // Only a strictly smaller distance replaces the best, so on a tie the earlier candidate stays.
    if (!best || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string option_display(const OptionDef& o) {
  if (o.is_flag()) return fmt::format("--{}", o.name);
  return fmt::format("--{} <{}>", o.name, o.value_name);
}

bool is_root(const CommandDef& root, const CommandDef* command) {
  // Callers may pass null or the root itself for the top level; both must give the same texts.
  return command == nullptr || command == &root;
}

std::string usage_line(const CommandDef& root, const CommandDef* command) {
  if (is_root(root, command)) return fmt::format("{} <COMMAND>", root.name);
  if (command->options.empty()) return fmt::format("{} {}", root.name, command->name);
  return fmt::format("{} {} [OPTIONS]", root.name, command->name);
}

void append_wrapped(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t column = indent;
  out.append(indent, ' ');
  bool line_start = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t space = text.find(' ', pos);
    const std::string_view word =
        text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    // The 1 is the space that would go before the word. Without the line_start test, a word longer
    // than the width would leave an empty line ahead of it; as it is, such a word simply runs past
    // the width.
    if (!line_start && column + 1 + word.size() > kHelpWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  out += '\n';
}

// For a plain decimal beyond a double's range: true when it overflows, false
// when it underflows. The decimal exponent of its leading digit tells which.
bool beyond_double_is_huge(std::string_view t) {
  constexpr long long kLimit = 1'000'000'000'000LL;
  const std::size_t e = t.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Capped at each digit, so an exponent of any length cannot overflow the sum: kLimit * 10 + 9
    // still fits a long long.
    for (const char c : digits) exponent = std::min(kLimit, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;
  }
  const std::string_view mantissa = t.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  // A mantissa of zeros alone is zero whatever its exponent, so it never counts as an overflow.
  if (first == std::string_view::npos) return false;
  // Digits before the point from the leading one, or minus the zeros after it.
  const long long lead =
      first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return lead + exponent > 0;
}

// Does the work behind parse_args and usage_error, which make one for each call. It keeps a
// reference to the root definition, so it must not outlive it.
struct Parser {
  const CommandDef& root;
  ParseStyle style;

  // Builds the common form of a usage error: message, optional tip, usage line and a pointer to
  // --help, with exit code 2. The text goes into err, while help and version text goes into out.
  ParseExit error(const CommandDef* command, std::string_view message,
                  std::optional<std::string> tip = {}) const {
    ParseExit e;
    e.exit_code = 2;
    e.err = fmt::format("{} {}\n\n", paint("error:", kBoldRed, style), message);
    if (tip) e.err += fmt::format("  {} {}\n\n", paint("tip:", kGreen, style), *tip);
    e.err += fmt::format("{} {}\n\nFor more information, try '{}'.\n", paint("Usage:", kBold, style),
                         usage_line(root, command), paint("--help", kBold, style));
    return e;
  }

  std::string quoted(std::string_view text) const { return paint(fmt::format("'{}'", text), kYellow, style); }

  ParseExit unexpected(const CommandDef* command, const std::string& arg) const {
    std::optional<std::string> tip;
    // Only long arguments get a tip; a stray word or a short option is reported without one.
    if (arg.starts_with("--")) {
      std::vector<std::string> names;
      const CommandDef& c = command ? *command : root;
      for (const auto& o : c.options) names.push_back(o.name);
      // These two are handled by the parser itself and are not in the option list, so they are
      // added by hand. The version option is offered at the top level only, the one place where it
      // is accepted.
      names.push_back("help");
      if (is_root(root, command)) names.push_back("version");
      // Takes the name without dashes and without a value: in "--thread=4" the equals sign is at
      // 8, so 6 characters from position 2 give "thread".
      const std::string typed =
          arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
      if (auto n = nearest(typed, names)) {
        tip = fmt::format("a similar argument exists: {}", paint(fmt::format("'--{}'", *n), kGreen, style));
      }
    }
    return error(command, fmt::format("unexpected argument {} found", quoted(arg)), tip);
  }

  ParseExit unknown_subcommand(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& s : root.subcommands) names.push_back(s.name);
    names.push_back("help");
    std::optional<std::string> tip;
    if (auto n = nearest(name, names)) {
      tip = fmt::format("a similar subcommand exists: {}", paint(fmt::format("'{}'", *n), kGreen, style));
    }
    return error(nullptr, fmt::format("unrecognized subcommand {}", quoted(name)), tip);
  }

  std::expected<void, ParseExit> check_value(const CommandDef* command, const OptionDef& o,
                                             const std::string& value) const {
    // Comes first, so that a value that is not valid UTF-8 is not quoted back in a message when
    // the option demands UTF-8.
    if (o.require_utf8 && !is_valid_utf8(value)) {
      return std::unexpected(error(command, "invalid UTF-8 was detected"));
    }
    if (!o.possible_values.empty()) {
      // A list of possible values settles the matter alone: o.check is not called for such an
      // option. The comparison respects case.
      if (std::find(o.possible_values.begin(), o.possible_values.end(), value) != o.possible_values.end()) {
        return {};
      }
      std::string list;
      for (const auto& p : o.possible_values) list += (list.empty() ? "" : ", ") + p;
      return std::unexpected(
          error(command, fmt::format("invalid value {} for {}\n  [possible values: {}]", quoted(value),
                                     paint(fmt::format("'{}'", option_display(o)), kBold, style), list)));
    }
    if (o.check) {
      if (auto checked = o.check(value); !checked) {
        return std::unexpected(
            error(command,
                  fmt::format("invalid value {} for {}: {}", quoted(value),
                              paint(fmt::format("'{}'", option_display(o)), kBold, style), checked.error())));
      }
    }
    return {};
  }

  ParseExit help(const CommandDef* command) const { return ParseExit{0, render_help(root, command), {}}; }

  std::expected<ArgMatches, ParseExit> parse(const std::vector<std::string>& args) const {
    // An empty command line gets the same help text as --help, but in err and with exit code 2,
    // because nothing was asked for.
    if (args.empty()) {
      ParseExit e;
      e.exit_code = 2;
      e.err = render_help(root, nullptr);
      return std::unexpected(e);
    }
    std::size_t i = 0;
    const CommandDef* command = nullptr;
    ArgMatches m;
    // The first argument decides: it either ends the parse or names the subcommand. On the latter,
    // i is moved on by hand before the break, so the option loop below starts at the argument
    // after the name.
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") return std::unexpected(help(nullptr));
      if (!root.version.empty() && (a == "-V" || a == "--version")) {
        return std::unexpected(ParseExit{0, fmt::format("{} {}\n", root.name, root.version), {}});
      }
      if (a.starts_with("-")) return std::unexpected(unexpected(nullptr, a));
      // A built-in command, tested before the defined ones, so a subcommand of that name could not
      // be reached.
      if (a == "help") return help_subcommand(args, i + 1);
      for (const auto& s : root.subcommands) {
        if (s.name == a) command = &s;
      }
      if (!command) return std::unexpected(unknown_subcommand(a));
      m.subcommand = a;
      ++i;
      break;
    }
    if (!command) {
      return std::unexpected(error(nullptr, "a subcommand is required but one was not provided"));
    }
    // Records only what was typed, by option id, so that a repeated option is refused. Values from
    // the environment and defaults are filled in later and do not count as a first use.
    std::map<std::string, bool> from_command_line;
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") return std::unexpected(help(command));
      // Subcommands take long options only: a plain word, a short option other than -h, and a lone
      // "--" all end here.
      if (!a.starts_with("--") || a == "--") return std::unexpected(unexpected(command, a));
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionDef* option = nullptr;
      for (const auto& o : command->options) {
        if (o.name == name) option = &o;
      }
      if (!option) return std::unexpected(unexpected(command, a));
      if (from_command_line.contains(option->id)) {
        return std::unexpected(
            error(command, fmt::format("the argument {} cannot be used multiple times",
                                       paint(fmt::format("'{}'", option_display(*option)), kBold, style))));
      }
      from_command_line[option->id] = true;
      if (option->is_flag()) {
        // A flag is set by its presence, so even "--name=true" is refused.
        if (eq != std::string::npos) {
          return std::unexpected(error(
              command,
              fmt::format("unexpected value {} for {} found; no more were expected", quoted(a.substr(eq + 1)),
                          paint(fmt::format("'--{}'", option->name), kBold, style))));
        }
        m.flags[option->id] = true;
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        // This form takes any text after the equals sign, including an empty one or one that
        // begins with "--", which the two-argument form below refuses.
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        // Uses up the next argument. A single leading dash is allowed, so "-5" can be a value; by
        // the same rule "-h" in this place is a value and no call for help.
        value = args[++i];
      } else {
        return std::unexpected(
            error(command, fmt::format("a value is required for {} but none was supplied",
                                       paint(fmt::format("'{}'", option_display(*option)), kBold, style))));
      }
      if (auto checked = check_value(command, *option, value); !checked)
        return std::unexpected(checked.error());
      m.values[option->id] = std::move(value);
    }
    // Fills in the options that were not typed. Flags are skipped, so neither the environment nor
    // a default can set one.
    for (const auto& o : command->options) {
      if (o.is_flag() || m.values.contains(o.id)) continue;
      if (o.env_value) {
        // A value from the environment passes the same checks as a typed one, but only when it is
        // needed: a bad variable does no harm when the option was typed. Defaults are taken as
        // they stand.
        if (auto checked = check_value(command, o, *o.env_value); !checked) {
          return std::unexpected(checked.error());
        }
        m.values[o.id] = *o.env_value;
      } else if (o.default_value) {
        m.values[o.id] = *o.default_value;
      }
    }
    return m;
  }

  // Handles "help" and "help <name>", with i at the argument after the word "help". The result is
  // always the unexpected side, because showing help ends the run just as an error does.
  std::expected<ArgMatches, ParseExit> help_subcommand(const std::vector<std::string>& args,
                                                       std::size_t i) const {
    // "help" alone and "help help" both show the top-level text.
    if (i >= args.size() || (args[i] == "help" && i + 1 == args.size()))
      return std::unexpected(help(nullptr));
    const CommandDef* command = nullptr;
    for (const auto& s : root.subcommands) {
      if (s.name == args[i]) command = &s;
    }
    if (!command) return std::unexpected(unknown_subcommand(args[i]));
    // Takes one name only; a further argument is reported as unexpected for that subcommand.
    if (i + 1 < args.size()) return std::unexpected(unexpected(command, args[i + 1]));
    return std::unexpected(help(command));
  }
};

}  // namespace

void CommandDef::sample_environment() {
  for (auto& o : options) {
    if (o.env.empty()) continue;
    // Stored once for the whole tree, so a later change in the environment has no effect on
    // parsing or on this definition.
    o.env_value = environment_variable(o.env.c_str());
  }
  for (auto& s : subcommands) s.sample_environment();
}

// Null means that the command line, the environment and the defaults all gave nothing. The pointer
// leads into the map, so it holds only as long as this object lives and the entry stays.
const std::string* ArgMatches::value(std::string_view id) const {
  const auto it = values.find(std::string(id));
  return it == values.end() ? nullptr : &it->second;
}

bool ArgMatches::flag(std::string_view id) const {
  const auto it = flags.find(std::string(id));
  // A flag that was not typed has no entry and reads as false.
  return it != flags.end() && it->second;
}

std::expected<ArgMatches, ParseExit> parse_args(const CommandDef& root, const std::vector<std::string>& args,
                                                ParseStyle style) {
  return Parser{root, style}.parse(args);
}

ParseExit usage_error(const CommandDef& root, const CommandDef* command, std::string_view message,
                      ParseStyle style) {
  return Parser{root, style}.error(command, message);
}

std::string render_help(const CommandDef& root, const CommandDef* command) {
  const CommandDef& c = command ? *command : root;
  std::string out = fmt::format("{}\n\nUsage: {}\n", c.about, usage_line(root, command));
  if (is_root(root, command)) {
    out += "\nCommands:\n";
    // Starts at the length of "help", whose row is added below without being among the
    // subcommands.
    std::size_t width = 4;
    for (const auto& s : root.subcommands) width = std::max(width, s.name.size());
    for (const auto& s : root.subcommands) out += fmt::format("  {:<{}}  {}\n", s.name, width, s.about);
    out += fmt::format("  {:<{}}  {}\n", "help", width,
                       "Print this message or the help of the given subcommand(s)");
  }
  out += "\nOptions:\n";
  for (const auto& o : c.options) {
    out += fmt::format("      {}\n", option_display(o));
    if (!o.help.empty()) append_wrapped(out, o.help, 10);
    std::vector<std::string> notes;
    // Only the variable's name: a value (a token, say) never reaches the help.
    if (!o.env.empty()) notes.push_back(fmt::format("[env: {}]", o.env));
    if (o.default_value) notes.push_back(fmt::format("[default: {}]", *o.default_value));
    if (!o.possible_values.empty()) {
      std::string list;
      for (const auto& p : o.possible_values) list += (list.empty() ? "" : ", ") + p;
      notes.push_back(fmt::format("[possible values: {}]", list));
    }
    for (const auto& n : notes) out += fmt::format("          {}\n", n);
  }
  out += "  -h, --help\n          Print help\n";
  if (is_root(root, command) && !root.version.empty()) out += "  -V, --version\n          Print version\n";
  return out;
}

// Accepts one leading plus sign and then digits only, up to and including max. With max 255, "+7"
// gives 7, while "300", "7 " and a lone "+" give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The error code catches numbers beyond 64 bits and the last test those beyond a narrower
  // target.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || v > max) return std::nullopt;
  return v;
}

std::expected<void, std::string> check_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (parse_unsigned(text, max)) return {};
  // parse_unsigned tells only that it failed, so the reason is worked out again here. With max
  // 255, "300" is all digits and thus too large, while "3x" and a lone "+" count as an invalid
  // digit.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits) return std::unexpected("number too large to fit in target type");
  return std::unexpected("invalid digit found in string");
}

std::optional<float> parse_float(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  // The sign is taken off here because from_chars accepts no plus. A second sign, as in "+-1",
  // then fails the test of the first character.
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // from_chars takes no sign of its own here, and no hexadecimal form either.
  const char first = t.front();
  const bool word = std::isalpha(static_cast<unsigned char>(first)) != 0;
  if (!word && !(first == '.' || (first >= '0' && first <= '9'))) return std::nullopt;
  // Only these three words are accepted, in either case of letters. Handling them here keeps
  // longer forms that from_chars may know, such as "nan(1)", from getting through.
  if (word) {
    const std::string lower = ascii_lower(t);
    if (lower == "inf" || lower == "infinity") {
      return negative ? -HUGE_VALF : HUGE_VALF;
    }
    if (lower == "nan") return negative ? -std::nanf("") : std::nanf("");
    return std::nullopt;
  }
  float f = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), f, std::chars_format::general);
  // Anything left over after the number, such as a unit or a space, makes the whole text invalid.
  if (r.ptr != t.data() + t.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range covers both too large and too small, and f is left unset. A second reading as a
    // double tells them apart for most inputs: "1e-50" is an ordinary double that narrows to zero.
    double d = 0;
    const auto rd = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
    if (rd.ptr != t.data() + t.size()) return std::nullopt;
    // Beyond a double's range the same doubt returns and the text itself decides: "1e400" has the
    // sum 1 + 400 and becomes infinity, "1e-400" has 1 - 400 and becomes zero.
    if (rd.ec == std::errc::result_out_of_range) d = beyond_double_is_huge(t) ? HUGE_VAL : 0.0;
    f = static_cast<float>(d);
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -f : f;
}

std::expected<void, std::string> check_float(std::string_view text) {
  // Infinity and NaN pass, since parse_float accepts their words; a range check has to deal with
  // them separately.
  if (parse_float(text)) return {};
  if (text.empty()) return std::unexpected("cannot parse float from empty string");
  return std::unexpected("invalid float literal");
}

}  // namespace mrvd
