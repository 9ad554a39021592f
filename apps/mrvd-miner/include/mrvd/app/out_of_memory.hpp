#pragma once

#include <functional>

namespace mrvd {

// Runs the program's body and returns its exit code. Memory that runs out
// on the way (a std::bad_alloc that nothing below caught) ends it with the
// line "error: out of memory" on standard error and exit code 2; any other
// exception passes through.
[[nodiscard]] int exit_code_catching_out_of_memory(const std::function<int()>& body);

}  // namespace mrvd
