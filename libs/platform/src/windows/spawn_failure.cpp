#include "mrvd/platform/spawn_failure.hpp"

#include <windows.h>

#include <cstdlib>

#include "mrvd/platform/console_output.hpp"

namespace mrvd {

void exit_on_failed_thread_spawn() noexcept {
  static constexpr char kLine[] = "error: failed to spawn thread\n";
  // Straight to the handle rather than stdio: another thread may hold the stream's lock.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  restore_console_output();
  std::_Exit(2);
}

}  // namespace mrvd
