#include "mrvd/platform/spawn_failure.hpp"

#include <windows.h>

#include <cstdlib>

namespace mrvd {

void exit_on_failed_thread_spawn() noexcept {
  static constexpr char kLine[] = "error: failed to spawn thread\n";
  // Straight to the handle rather than stdio: another thread may hold the stream's lock.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
  std::_Exit(2);
}

}  // namespace mrvd
