#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mrvd {

// The processor thread setting: an exact count, or one thread per physical
// core counted when the setting is used. A count of 0 is representable; the
// range check belongs to whoever merges the settings.
struct ThreadsSetting {
  enum class Kind : std::uint8_t { Count = 0, Cores = 1 };

  Kind kind = Kind::Count;
  std::uint64_t count = 0;  // meaningful for Kind::Count only

  [[nodiscard]] static constexpr ThreadsSetting of_count(std::uint64_t n) { return {Kind::Count, n}; }
  [[nodiscard]] static constexpr ThreadsSetting cores() { return {Kind::Cores, 0}; }
  [[nodiscard]] constexpr bool is_cores() const { return kind == Kind::Cores; }

  friend constexpr bool operator==(const ThreadsSetting&, const ThreadsSetting&) = default;
};

// A thread setting text that is neither "cores" nor an unsigned count. Keeps
// the text as received, before trimming, since the message quotes it so.
struct ThreadsSettingError {
  std::string input;

  // "{input} isn't a number of threads or \"cores\""
  [[nodiscard]] std::string message() const;
};

// The one parser of thread settings (command line, environment and the text
// form of the settings file). Trims Unicode white space at both ends; "cores"
// in any mix of ASCII case gives Cores; otherwise an optional "+" and one or
// more ASCII digits that fit 64 bits give Count.
[[nodiscard]] std::expected<ThreadsSetting, ThreadsSettingError> parse_threads_setting(std::string_view text);

}  // namespace mrvd
