#include "mrvd/app/file_config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "mrvd/app/file_text.hpp"
#include "mrvd/app/json_writer.hpp"
#include "mrvd/common/text.hpp"
#include "mrvd/platform/files.hpp"
#include "mrvd/platform/paths.hpp"

namespace mrvd {
namespace {

// Far above any real settings file; a device or a runaway file stops here.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

constexpr std::string_view kFieldNames[] = {
    "address",    "network", "rpc_url",     "rpc_allow_remote", "rpc_token",
    "datadir",    "threads", "large_pages", "pause_on_battery", "max_temperature",
    "log_format", "api",     "api_token",   "api_allow_remote",
};

// A decoding problem of one value, positioned by the caller.
struct ValueError {
  std::string description;
};

// The file's text cut into lines, to show a position the way an editor does.
class SourceLines {
 public:
  explicit SourceLines(std::string_view text) {
    // The reader skips a byte-order mark without counting it as a column, so
    // the first line is shown and measured without it too.
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      std::string_view line =
          text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines_.push_back(line);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  [[nodiscard]] TomlReaderError error_at(const toml::source_region& region, std::string description) const {
    TomlReaderError e;
    e.line = std::max<std::size_t>(region.begin.line, 1);
    e.column = std::max<std::size_t>(region.begin.column, 1);
    e.description = std::move(description);
    if (e.line <= lines_.size()) e.line_text = std::string(lines_[e.line - 1]);
    const std::size_t begin = byte_offset(e.line_text, e.column);
    // A key or value that runs onto later lines is marked to the end of this
    // one; a region without width (the reader's syntax errors) marks one point.
    std::size_t end = begin;
    if (region.end.line > region.begin.line) {
      end = e.line_text.size();
    } else if (region.end.line == region.begin.line && region.end.column > region.begin.column) {
      end = byte_offset(e.line_text, region.end.column);
    }
    e.caret_count = end > begin ? end - begin : 1;
    return e;
  }

 private:
  // Byte offset of the 1-based character column `column` in `line`.
  static std::size_t byte_offset(std::string_view line, std::size_t column) {
    std::size_t offset = 0;
    for (std::size_t c = 1; c < column && offset < line.size(); ++c) {
      ++offset;
      while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xc0) == 0x80) ++offset;
    }
    return offset;
  }

  std::vector<std::string_view> lines_;
};

// A string as a string literal would show it, for "invalid type" messages.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return json_double(d);
}

// What the file gave, in the words of the "invalid type" message.
std::string unexpected_kind(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
  if (const auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* f = node.as_floating_point())
    return fmt::format("floating point `{}`", float_text(f->get()));
  if (const auto* s = node.as_string()) return fmt::format("string {}", debug_quoted(s->get()));
  if (node.is_array()) return "sequence";
  return "map";
}

ValueError invalid_type(const toml::node& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected_kind(node), expected)};
}

std::expected<std::string, ValueError> decode_text(const toml::node& node, std::string_view expected) {
  if (const auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, expected));
}

std::expected<bool, ValueError> decode_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return std::unexpected(invalid_type(node, "a boolean"));
}

// Narrows to 32 bits with round-to-nearest; magnitudes past the largest
// float become infinities (the plain cast would be undefined there).
float narrow_to_float(double d) {
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    // Halfway between FLT_MAX and the next power of two rounds to even: infinity.
    const double halfway = std::ldexp(static_cast<double>(0x1ffffff), 103);
    const float magnitude = std::fabs(d) >= halfway ? HUGE_VALF : FLT_MAX;
    return d < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

std::expected<float, ValueError> decode_f32(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return narrow_to_float(f->get());
  if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
  return std::unexpected(invalid_type(node, "f32"));
}

std::expected<FileThreads, ValueError> deserialize_file_threads(const toml::node& node) {
  if (const auto* i = node.as_integer(); i && i->get() >= 0) {
    return FileThreads{static_cast<std::uint64_t>(i->get())};
  }
  if (const auto* s = node.as_string()) return FileThreads{s->get()};
  return std::unexpected(ValueError{"data did not match any variant of untagged enum FileThreads"});
}

std::expected<LogFormat, ValueError> log_format_variant(std::string_view name) {
  if (auto f = log_format_from_name(name)) return *f;
  return std::unexpected(ValueError{fmt::format("unknown variant `{}`, expected `text` or `json`", name)});
}

std::string_view kind_name(const toml::node& node) {
  if (node.is_string()) return "string";
  if (node.is_integer()) return "integer";
  if (node.is_floating_point()) return "float";
  if (node.is_boolean()) return "boolean";
  return "datetime";
}

std::expected<LogFormat, ValueError> deserialize_log_format(const toml::node& node) {
  if (const auto* s = node.as_string()) return log_format_variant(s->get());
  const auto* table = node.as_table();
  if (!table) return std::unexpected(ValueError{"wanted string or table"});
  if (table->empty()) return std::unexpected(ValueError{"wanted exactly 1 element, found 0 elements"});
  if (table->size() > 1) return std::unexpected(ValueError{"wanted exactly 1 element, more than 1 element"});
  const auto [key, value] = *table->begin();
  auto variant = log_format_variant(key.str());
  if (!variant) return variant;
  // The variant carries no data: its value must be empty.
  if (const auto* t = value.as_table()) {
    if (!t->empty()) return std::unexpected(ValueError{"expected empty table"});
  } else if (const auto* a = value.as_array()) {
    if (!a->empty()) {
      // Only [[...]] sections make an array of tables; an inline array that
      // holds inline tables is still an array.
      const auto* first = a->front().as_table();
      const bool of_sections = first != nullptr && !first->is_inline();
      return std::unexpected(ValueError{of_sections ? "expected empty array" : "expected empty table"});
    }
  } else {
    return std::unexpected(ValueError{fmt::format("expected table, found {}", kind_name(value))});
  }
  return *variant;
}

std::expected<void, ValueError> decode_field(FileConfig& config, FileConfigField field,
                                             const toml::node& node) {
  const auto store = [](auto& slot, auto result) -> std::expected<void, ValueError> {
    if (!result) return std::unexpected(result.error());
    slot = std::move(*result);
    return {};
  };
  switch (field) {
    case FileConfigField::Address:
      return store(config.address, decode_text(node, "a string"));
    case FileConfigField::Network:
      return store(config.network, decode_text(node, "a string"));
    case FileConfigField::RpcUrl:
      return store(config.rpc_url, decode_text(node, "a string"));
    case FileConfigField::RpcAllowRemote:
      return store(config.rpc_allow_remote, decode_bool(node));
    case FileConfigField::RpcToken:
      return store(config.rpc_token, decode_text(node, "a string"));
    case FileConfigField::Datadir: {
      auto text = decode_text(node, "path string");
      if (!text) return std::unexpected(text.error());
      config.datadir = path_from_utf8(*text);
      return {};
    }
    case FileConfigField::Threads:
      return store(config.threads, deserialize_file_threads(node));
    case FileConfigField::LargePages:
      return store(config.large_pages, decode_bool(node));
    case FileConfigField::PauseOnBattery:
      return store(config.pause_on_battery, decode_bool(node));
    case FileConfigField::MaxTemperature:
      return store(config.max_temperature, decode_f32(node));
    case FileConfigField::LogFormat:
      return store(config.log_format, deserialize_log_format(node));
    case FileConfigField::Api:
      return store(config.api, decode_text(node, "a string"));
    case FileConfigField::ApiToken:
      return store(config.api_token, decode_text(node, "a string"));
    case FileConfigField::ApiAllowRemote:
      return store(config.api_allow_remote, decode_bool(node));
  }
  return {};
}

// The reader goes one level deeper into its stack for every part of a dotted
// key or table header, so tens of thousands of parts overflow it. No setting
// has more than two parts; anything past this many is refused unread.
constexpr std::size_t kMaxKeyParts = 64;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Finds the first run of more than kMaxKeyParts dot-joined parts outside
// strings and comments, and returns its place. It reads runs of parts
// wherever they stand, values included: a value never has that many, and a
// key of more than two parts is refused by the checks anyway.
class DeepKeyScan {
 public:
  explicit DeepKeyScan(std::string_view text) : text_(text) {
    // The reader skips a byte-order mark without counting it as a column.
    if (text_.starts_with("\xef\xbb\xbf")) text_.remove_prefix(3);
  }

  std::optional<toml::source_region> find() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (starts_multi_line_string()) {
        skip_multi_line_string();
      } else if (is_bare_key_char(c) || c == '"' || c == '\'') {
        if (auto deep = key_run()) return deep;
      } else {
        step();
      }
    }
    return std::nullopt;
  }

 private:
  bool starts_multi_line_string() const {
    const std::string_view rest = text_.substr(at_);
    return rest.starts_with("\"\"\"") || rest.starts_with("'''");
  }

  // One byte forward, keeping count of lines.
  void step() {
    if (text_[at_] == '\n') {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }

  void skip_multi_line_string() {
    const std::string_view close = text_.substr(at_, 3);
    const bool basic = close[0] == '"';
    at_ += 3;
    while (at_ < text_.size() && !text_.substr(at_).starts_with(close)) {
      if (basic && text_[at_] == '\\' && at_ + 1 < text_.size()) step();
      step();
    }
    at_ = std::min(at_ + 3, text_.size());
  }

  // A bare part, or a one-line quoted one; false when none starts here.
  bool part() {
    if (at_ >= text_.size() || starts_multi_line_string()) return false;
    const char c = text_[at_];
    if (is_bare_key_char(c)) {
      while (at_ < text_.size() && is_bare_key_char(text_[at_])) ++at_;
      return true;
    }
    if (c != '"' && c != '\'') return false;
    ++at_;
    while (at_ < text_.size() && text_[at_] != c && text_[at_] != '\n') {
      if (c == '"' && text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') ++at_;
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == c) ++at_;
    return true;
  }

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }

  std::optional<toml::source_region> key_run() {
    const std::size_t begin = at_;
    part();
    std::size_t parts = 1;
    std::size_t end = at_;
    while (true) {
      skip_blanks();
      if (at_ >= text_.size() || text_[at_] != '.') break;
      ++at_;
      skip_blanks();
      if (!part()) break;
      ++parts;
      end = at_;
    }
    if (parts <= kMaxKeyParts) return std::nullopt;
    return toml::source_region{position(begin), position(end), nullptr};
  }

  // Line and character column of a byte on the current line.
  toml::source_position position(std::size_t offset) const {
    std::size_t column = 1;
    for (std::size_t i = line_start_; i < offset; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xc0) != 0x80) ++column;
    }
    return {static_cast<toml::source_index>(line_), static_cast<toml::source_index>(column)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

}  // namespace

std::string TomlReaderError::message() const {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  // One space per character before the problem, plus the one after the bar.
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line, column,
                     gutter, number, line_text, gutter, std::string(column, ' '),
                     std::string(std::max<std::size_t>(caret_count, 1), '^'), description);
}

std::string UnknownFieldError::message() const {
  std::string names;
  for (const auto name : kFieldNames) {
    if (!names.empty()) names += ", ";
    names += fmt::format("`{}`", name);
  }
  return fmt::format("unknown field `{}`, expected one of {}", key, names);
}

std::expected<FileConfigField, UnknownFieldError> file_config_field_from_str(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
    if (kFieldNames[i] == key) return static_cast<FileConfigField>(i);
  }
  return std::unexpected(UnknownFieldError{std::string(key)});
}

std::expected<FileConfig, TomlReaderError> deserialize_file_config(std::string_view text) {
  const SourceLines lines(text);
  if (const auto deep = DeepKeyScan(text).find()) {
    return std::unexpected(
        lines.error_at(*deep, fmt::format("key with more than {} dotted parts", kMaxKeyParts)));
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(lines.error_at(e.source(), std::string(e.description())));
  }
  // The reader's tables are sorted maps; the checks run in file order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : root) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  FileConfig config;
  for (const auto& [key, node] : entries) {
    const auto field = file_config_field_from_str(key->str());
    if (!field) return std::unexpected(lines.error_at(key->source(), field.error().message()));
    if (auto r = decode_field(config, *field, *node); !r) {
      return std::unexpected(lines.error_at(node->source(), r.error().description));
    }
  }
  return config;
}

std::string FileConfigError::message() const {
  if (kind == Kind::Read) return fmt::format("cannot read config file {}: {}", path, cause);
  return fmt::format("config file {}: {}", path, cause);
}

std::expected<FileConfig, FileConfigError> load_file_config(const std::filesystem::path& path) {
  const auto read_error = [&](std::string cause) {
    return std::unexpected(
        FileConfigError{FileConfigError::Kind::Read, path_to_utf8(path), std::move(cause)});
  };
  const auto text = read_text_file(path, kMaxFileBytes);
  if (!text) return read_error(text.error());
  auto config = deserialize_file_config(*text);
  if (!config)
    return std::unexpected(
        FileConfigError{FileConfigError::Kind::Parse, path_to_utf8(path), config.error().message()});
  return *config;
}

}  // namespace mrvd
