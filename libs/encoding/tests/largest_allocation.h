#pragma once

#include <cstddef>

namespace encoding_tests {

// The largest single heap allocation since the last reset, seen through the test program's own
// operator new.
void reset_largest_allocation();
std::size_t largest_allocation();

}  // namespace encoding_tests
