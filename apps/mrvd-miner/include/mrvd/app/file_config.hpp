#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mrvd/app/log_format.hpp"

namespace mrvd {

// The settings file's `threads` value: a non-negative integer, or text
// (kept exactly as written) for the merge to parse.
struct FileThreads {
  std::variant<std::uint64_t, std::string> value;

  friend bool operator==(const FileThreads&, const FileThreads&) = default;
};

// The settings file, one optional value per key, exactly as the file gave
// them: texts are neither trimmed nor checked here.
struct FileConfig {
  std::optional<std::string> address;
  std::optional<std::string> network;
  std::optional<std::string> rpc_url;
  std::optional<bool> rpc_allow_remote;
  std::optional<std::string> rpc_token;
  std::optional<std::filesystem::path> datadir;
  std::optional<FileThreads> threads;
  std::optional<bool> large_pages;
  std::optional<bool> pause_on_battery;
  std::optional<float> max_temperature;
  std::optional<LogFormat> log_format;
  std::optional<std::string> api;
  std::optional<std::string> api_token;
  std::optional<bool> api_allow_remote;
};

enum class FileConfigField : std::uint8_t {
  Address,
  Network,
  RpcUrl,
  RpcAllowRemote,
  RpcToken,
  Datadir,
  Threads,
  LargePages,
  PauseOnBattery,
  MaxTemperature,
  LogFormat,
  Api,
  ApiToken,
  ApiAllowRemote,
};

// A problem the TOML reader found, positioned in the file's text. Line and
// column count from 1; the column counts characters.
struct TomlReaderError {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string line_text;
  std::size_t caret_count = 1;  // bytes of the offending key or value on that line
  std::string description;

  // The positioned report: header, gutter, the line, carets, description,
  // each line ending in a line feed.
  [[nodiscard]] std::string message() const;
};

// The one undeclared-key refusal, naming the key as written.
struct UnknownFieldError {
  std::string key;
  [[nodiscard]] std::string message() const;
};

// One of the 14 keys, compared exactly; anything else is undeclared.
[[nodiscard]] std::expected<FileConfigField, UnknownFieldError> file_config_field_from_str(
    std::string_view key);

// Parses `text` as TOML and decodes its root table into a FileConfig, keys in
// file order, stopping at the first undeclared key or mistyped value.
[[nodiscard]] std::expected<FileConfig, TomlReaderError> deserialize_file_config(std::string_view text);

struct FileConfigError {
  enum class Kind : std::uint8_t { Read, Parse };
  Kind kind = Kind::Read;
  std::string path;   // as it was named
  std::string cause;  // the system's text, or the reader's report

  // "cannot read config file {}: {}" or "config file {}: {}"
  [[nodiscard]] std::string message() const;
};

// Reads the whole file (UTF-8, at most 16 MiB) and decodes it.
[[nodiscard]] std::expected<FileConfig, FileConfigError> load_file_config(const std::filesystem::path& path);

}  // namespace mrvd
