#pragma once

namespace mrvd {

// The one way the program ends when the system refuses it a thread it cannot
// run without: "error: failed to spawn thread" on standard error and exit
// code 2, at once (no destructors run, since other threads may be running).
[[noreturn]] void exit_on_failed_thread_spawn() noexcept;

}  // namespace mrvd
