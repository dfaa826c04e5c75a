#pragma once

#include <cstddef>

// Global allocation tracking for tests. A test program that links `tavrix::allocation_counter`
// replaces the global operator new/delete with versions that count every allocation and remember
// the largest one, so tests can show that a path allocates nothing, or nothing large.
namespace testing::support {

// Allocations (every form of operator new) since the program started.
long allocation_count();

// The largest single allocation since the last reset.
std::size_t largest_allocation();
void reset_largest_allocation();

// Bytes currently allocated (as the allocator rounds them), and the most held at once since the
// last reset of the peak, which starts again from what is live now.
std::size_t live_bytes();
std::size_t peak_live_bytes();
void reset_peak_live_bytes();

}  // namespace testing::support
