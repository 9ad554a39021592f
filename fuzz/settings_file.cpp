// The settings file decoder on arbitrary text: never crashes, and a refusal
// always renders a report that points into the text it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mrvd/app/file_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = mrvd::deserialize_file_config(text);
  if (!config) {
    const std::string report = config.error().message();
    if (report.empty() || config.error().line == 0 || config.error().column == 0) __builtin_trap();
  }
  return 0;
}
