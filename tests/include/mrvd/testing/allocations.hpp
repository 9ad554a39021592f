#pragma once

#include <cstddef>

namespace mrvd::testing {

// Watches the heap while it lives: how many allocations were made and the
// largest one. A test program that uses it gets this library's replacement
// of the global operator new and delete (plain malloc and free). One watch at
// a time; allocations from other threads are counted too.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  [[nodiscard]] std::size_t count() const;
  [[nodiscard]] std::size_t largest() const;
};

}  // namespace mrvd::testing
