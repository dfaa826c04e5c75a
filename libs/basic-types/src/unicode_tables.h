#pragma once

#include <array>
#include <cstdint>

namespace basic_types::unicode {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, inclusive ranges (unicode_tables.cpp, generated).
extern const std::array<CodePointRange, 701> kUnprintable;
extern const std::array<CodePointRange, 299> kCombiningMarks;

}  // namespace basic_types::unicode
