#include "mrvd/app/status_output.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string_view>

#include "mrvd/app/console.hpp"
#include "mrvd/app/json_writer.hpp"
#include "mrvd/consensus/header.hpp"
#include "mrvd/miner/rpc_client.hpp"

namespace mrvd {
namespace {

constexpr std::size_t kMaxErrorChars = 200;

std::optional<std::string_view> randomx_mode_text(RandomxMode mode, bool qualifier) {
  switch (mode) {
    case RandomxMode::Fast:
      return qualifier ? "fast, large pages" : "fast";
    case RandomxMode::LowMemory:
      return qualifier ? "low-memory (not 2.3 GB free)" : "low-memory";
    case RandomxMode::None:
      return std::nullopt;
  }
  return std::nullopt;
}

JsonValue optional_text(std::optional<std::string_view> text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

}  // namespace

std::string format_hash_rate(std::uint64_t r) {
  if (r > 999'999'999) return fmt::format("{:.2f} GH/s", static_cast<double>(r) / 1e9);
  if (r > 999'999) return fmt::format("{:.2f} MH/s", static_cast<double>(r) / 1e6);
  if (r > 999) return fmt::format("{:.2f} kH/s", static_cast<double>(r) / 1e3);
  return fmt::format("{} H/s", r);
}

std::string lane_status_line(const EngineStatus& s, LogFormat format) {
  const auto mode = randomx_mode_text(s.randomx_mode, s.randomx_qualifier);
  const std::optional<std::string> error =
      s.last_error ? std::optional(sanitize_untrusted_text(*s.last_error, kMaxErrorChars)) : std::nullopt;
  if (format == LogFormat::Json) {
    JsonValue v = JsonValue::object();
    v.set("algorithm", optional_text(pow_algorithm_name(static_cast<PowAlgorithm>(s.algorithm))));
    v.set("blocks_found", s.blocks_found);
    v.set("device", s.lane_name ? JsonValue(*s.lane_name) : JsonValue(nullptr));
    v.set("error", error ? JsonValue(*error) : JsonValue(nullptr));
    v.set("event", "status");
    v.set("hashes_per_second", s.hashes_per_second);
    v.set("paused", s.pause_reason ? JsonValue(pause_reason_text(*s.pause_reason)) : JsonValue(nullptr));
    v.set("preparing", s.preparing);
    v.set("randomx_mode", optional_text(mode));
    v.set("temperature_c",
          s.temperature ? JsonValue(static_cast<double>(*s.temperature)) : JsonValue(nullptr));
    v.set("threads", s.threads);
    return write_json(v) + "\n";
  }
  std::string line;
  if (s.lane_name) {
    line = fmt::format("GPU {} | {} | blocks found: {}", *s.lane_name, format_hash_rate(s.hashes_per_second),
                       s.blocks_found);
  } else {
    line = fmt::format("CPU | {} | {} threads | blocks found: {}", format_hash_rate(s.hashes_per_second),
                       s.threads, s.blocks_found);
  }
  if (s.preparing) {
    line += s.lane_name ? " | building DAG" : " | preparing RandomX";
  } else if (mode) {
    line += fmt::format(" | RandomX {}", *mode);
  }
  if (s.pause_reason) line += fmt::format(" | PAUSED ({})", pause_reason_text(*s.pause_reason));
  if (s.temperature) line += fmt::format(" | {:.0f} C", *s.temperature);
  if (error) line += fmt::format(" | problem: {}", *error);
  return line + "\n";
}

std::string stopped_summary_line(const EngineStatus& s, std::uint64_t seconds, LogFormat format) {
  if (format == LogFormat::Json) {
    JsonValue v = JsonValue::object();
    v.set("blocks_found", s.blocks_found);
    v.set("event", "stopped");
    v.set("seconds", seconds);
    v.set("total_hashes", s.total_hashes);
    return write_json(v) + "\n";
  }
  return fmt::format("stopped after {} s | blocks found: {} | {} tries in total\n", seconds, s.blocks_found,
                     s.total_hashes);
}

void print_lane_status(const EngineStatus& status, LogFormat format) {
  print_out(lane_status_line(status, format));
}

void print_stopped_summary(const EngineStatus& status, std::uint64_t seconds, LogFormat format) {
  print_out(stopped_summary_line(status, seconds, format));
}

}  // namespace mrvd
