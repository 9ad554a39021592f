#include "mrvd/app/out_of_memory.hpp"

#include <new>

#include "mrvd/app/console.hpp"

namespace mrvd {

int exit_code_catching_out_of_memory(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // The body's memory has been released by now, so the line can be written.
    print_err("error: out of memory\n");
    return 2;
  }
}

}  // namespace mrvd
