#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrvd {

// The values the example settings file writes as live settings.
struct InitTemplate {
  std::optional<std::string> address;  // unset is written as ""
  std::string network;
  std::optional<std::uint64_t> threads;  // unset leaves the line as a comment
  bool pause_on_battery = true;
  float max_temperature = 85.0f;
};

// The whole commented example file, LF line endings, the last line included.
[[nodiscard]] std::string render_settings_template(const InitTemplate& values);

// `text` as a TOML basic string, quotes included: '"' and '\' escaped, control
// characters (U+0000..U+001F, U+007F..U+009F) as \uXXXX, the rest unchanged.
[[nodiscard]] std::string toml_basic_string(std::string_view text);

}  // namespace mrvd
