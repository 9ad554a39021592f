/*
 * Converts between LogFormat and its setting names; matching is exact, so "JSON" gives nothing.
 */
#include "mrvd/app/log_format.hpp"

namespace mrvd {

std::string_view log_format_name(LogFormat format) {
  return format == LogFormat::Json ? "json" : "text";
}

std::optional<LogFormat> log_format_from_name(std::string_view name) {
  if (name == "text") return LogFormat::Text;
  if (name == "json") return LogFormat::Json;
  return std::nullopt;
}

}  // namespace mrvd
