#pragma once

#include <functional>
#include <string_view>

namespace mrvd {

// Writes `line` (which ends in a newline) to standard output in one piece and
// flushes it, so a watchdog or a pipe reader sees each line as it is printed.
void print_out(std::string_view line);

// The same for standard error.
void print_err(std::string_view line);

// Where a command's lines go, each as it is made: standard output and error
// by default; tests collect them.
struct LineSink {
  std::function<void(std::string_view)> out = print_out;
  std::function<void(std::string_view)> err = print_err;
};

}  // namespace mrvd
