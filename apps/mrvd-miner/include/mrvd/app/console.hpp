#pragma once

#include <string_view>

namespace mrvd {

// Writes `line` (which ends in a newline) to standard output in one piece and
// flushes it, so a watchdog or a pipe reader sees each line as it is printed.
void print_out(std::string_view line);

// The same for standard error.
void print_err(std::string_view line);

}  // namespace mrvd
