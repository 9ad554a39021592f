#pragma once

namespace mrvd {

// Starts Winsock 2.2 once per process (thread-safe); never stopped, since
// the process's sockets live until it ends.
void start_winsock();

}  // namespace mrvd
