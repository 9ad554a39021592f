#include "mrvd/testing/allocations.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// The replacement pair is malloc/free on both sides; GCC cannot see that once
// other news and deletes are inlined around it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> largest_size{0};

}  // namespace

void* operator new(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = largest_size.load(std::memory_order_relaxed);
    while (size > seen && !largest_size.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace mrvd::testing {

AllocationWatch::AllocationWatch() {
  watching = true;
  // A watch that saw nothing because the replacement was not in force would
  // pass every "allocates nothing" test: prove it is live first.
  void* volatile probe = ::operator new(1);
  ::operator delete(probe);
  if (allocations.load() == 0) {
    std::fputs("AllocationWatch: the replacement operator new is not in force\n", stderr);
    std::abort();
  }
  allocations = 0;
  largest_size = 0;
}

AllocationWatch::~AllocationWatch() {
  watching = false;
}

std::size_t AllocationWatch::count() const {
  return allocations.load();
}
std::size_t AllocationWatch::largest() const {
  return largest_size.load();
}

}  // namespace mrvd::testing
