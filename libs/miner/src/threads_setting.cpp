/*
 * Turns the text of a thread setting into the "cores" choice or a fixed count, trying the word
 * first and the number second. An error carries the text as it was given, before trimming.
 */
#include "mrvd/miner/threads_setting.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "mrvd/common/text.hpp"

namespace mrvd {
namespace {

// A plain decimal with an optional "+"; none for anything else or beyond 64 bits.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // A lone "+" is empty by now; without this check it would parse as 0.
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits and a 6 is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string ThreadsSettingError::message() const {
  return fmt::format("{} isn't a number of threads or \"cores\"", input);
}

std::expected<ThreadsSetting, ThreadsSettingError> parse_threads_setting(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (equals_ignoring_ascii_case(trimmed, "cores")) return ThreadsSetting::cores();
  if (auto n = parse_u64_decimal(trimmed)) return ThreadsSetting::of_count(*n);
  return std::unexpected(ThreadsSettingError{std::string(text)});
}

}  // namespace mrvd
