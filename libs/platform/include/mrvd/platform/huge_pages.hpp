#pragma once

#include <cstddef>

namespace mrvd {

// Asks the operating system to back the whole pages inside [memory, memory +
// size) with transparent huge pages when they are first touched. Advice
// only: the memory stays usable whatever the answer, and its contents are
// unchanged. True when the system took the advice; false on a system without
// transparent huge pages (Windows among them), for a range holding no whole
// page, or when the system refused. Any thread.
bool advise_huge_pages(void* memory, std::size_t size) noexcept;

}  // namespace mrvd
