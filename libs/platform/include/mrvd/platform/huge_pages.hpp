#pragma once

#include <cstddef>

namespace mrvd {

// Asks the kernel to back the whole 2 MiB pages that lie inside
// [begin, begin + bytes) with transparent huge pages, for memory read at
// random where page-table walks would otherwise dominate. A hint only: it
// changes no contents, and where the system refuses or has no such pages
// nothing happens. Best given before the memory is first written.
void advise_huge_pages(void* begin, std::size_t bytes) noexcept;

}  // namespace mrvd
