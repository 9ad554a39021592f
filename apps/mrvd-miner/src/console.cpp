#include "mrvd/app/console.hpp"

#include <cstdio>

#include "mrvd/platform/console_output.hpp"

namespace mrvd {
namespace {

void write_whole(std::FILE* stream, std::string_view line) {
  // One locked write per line: lines from different threads never interleave.
  write_locked(stream, line.data(), line.size());
}

}  // namespace

void print_out(std::string_view line) {
  write_whole(stdout, line);
}

void print_err(std::string_view line) {
  write_whole(stderr, line);
}

}  // namespace mrvd
