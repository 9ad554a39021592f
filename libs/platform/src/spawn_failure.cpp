#include "mrvd/platform/spawn_failure.hpp"

#include <unistd.h>

#include <cstdlib>

namespace mrvd {

void exit_on_failed_thread_spawn() noexcept {
  static constexpr char kLine[] = "error: failed to spawn thread\n";
  // write(2) rather than stdio: another thread may hold the stream's lock.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  std::_Exit(2);
}

}  // namespace mrvd
