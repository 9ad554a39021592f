#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mrvd {

// The console output format: one human-readable line per lane and tick, or
// one JSON object per line.
enum class LogFormat : std::uint8_t { Text = 0, Json = 1 };

// "text" or "json".
[[nodiscard]] std::string_view log_format_name(LogFormat format);

// Exactly "text" or "json", case-sensitive.
[[nodiscard]] std::optional<LogFormat> log_format_from_name(std::string_view name);

}  // namespace mrvd
