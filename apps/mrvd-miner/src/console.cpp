#include "mrvd/app/console.hpp"

#include <cstdio>

namespace mrvd {
namespace {

void write_whole(std::FILE* stream, std::string_view line) {
  // One locked write per line: lines from different threads never interleave.
  ::flockfile(stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  ::funlockfile(stream);
}

}  // namespace

void print_out(std::string_view line) {
  write_whole(stdout, line);
}

void print_err(std::string_view line) {
  write_whole(stderr, line);
}

}  // namespace mrvd
