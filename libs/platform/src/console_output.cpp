/*
 * Passes output and arguments through as the system gives them, with no console state to change or
 * put back.
 */
#include "mrvd/platform/console_output.hpp"

#include <unistd.h>

namespace mrvd {

void prepare_console_output() {}

bool stderr_takes_colour() {
  return ::isatty(STDERR_FILENO) == 1;
}

void restore_console_output() noexcept {}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void write_locked(std::FILE* stream, const char* data, std::size_t size) {
  ::flockfile(stream);
  std::fwrite(data, 1, size, stream);
  // Flushed while the lock is still held, so the block leaves whole before another thread writes.
  std::fflush(stream);
  ::funlockfile(stream);
}

}  // namespace mrvd
