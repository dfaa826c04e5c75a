/*
 * Routes each replaced form of operator new through allocate and each replaced delete through
 * release, which keep four process-wide atomic counters that the testing::support functions read
 * and reset. The throwing forms add only a null check on top of allocate. Relaxed ordering keeps
 * each counter exact by itself but orders nothing between them, so a reader may see one updated
 * before another.
 */
#include "testing/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement functions below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> g_count{0};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// A failed exchange reloads seen, so the loop ends once n is stored or another thread has stored
// something at least as large.
void raise_to(std::atomic<std::size_t>& max, std::size_t n) {
  std::size_t seen = max.load(std::memory_order_relaxed);
  while (n > seen && !max.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t n) noexcept {
  // Counted before malloc runs, so failed requests count too.
  g_count.fetch_add(1, std::memory_order_relaxed);
  raise_to(g_largest, n);
  // malloc(0) may return null, which allocate_or_throw would take for exhaustion.
  void* p = std::malloc(n == 0 ? 1 : n);
  // The usable size is what free will give back, so live bytes balance without a header.
  if (p != nullptr) {
    const std::size_t size = malloc_usable_size(p);
    // fetch_add returns the old total, so size is added again: 100 live plus 24 offers 124 as the
    // peak.
    raise_to(g_peak, g_live.fetch_add(size, std::memory_order_relaxed) + size);
  }
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read while the block is still allocated.
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace testing::support {
long allocation_count() { return g_count.load(std::memory_order_relaxed); }
std::size_t largest_allocation() { return g_largest.load(std::memory_order_relaxed); }
void reset_largest_allocation() { g_largest.store(0, std::memory_order_relaxed); }
std::size_t live_bytes() { return g_live.load(std::memory_order_relaxed); }
std::size_t peak_live_bytes() { return g_peak.load(std::memory_order_relaxed); }
void reset_peak_live_bytes() { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }
}  // namespace testing::support

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
