#include "mrvd/platform/huge_pages.hpp"

#include <cstdint>

#if defined(_WIN32)

namespace mrvd {

// Windows has no transparent huge pages; large pages there need a privilege
// and an allocation of their own, which the caller's memory is not.
bool advise_huge_pages(void*, std::size_t) noexcept {
  return false;
}

}  // namespace mrvd

#else

#include <sys/mman.h>
#include <unistd.h>

namespace mrvd {

bool advise_huge_pages(void* memory, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  const long page_size = sysconf(_SC_PAGESIZE);
  if (memory == nullptr || page_size <= 0) return false;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  if (size > UINTPTR_MAX - begin) return false;
  // madvise wants a page-aligned start; the pages only partly inside the
  // range belong to neighbouring memory and are left alone.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (first >= last) return false;
  return madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
  static_cast<void>(memory);
  static_cast<void>(size);
  return false;
#endif
}

}  // namespace mrvd

#endif
