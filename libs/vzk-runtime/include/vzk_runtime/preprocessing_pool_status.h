#pragma once

#include <cstdint>
#include <map>

#include "protocols/closed_set.h"
#include "vzk_runtime/preprocessing_element.h"

namespace vzk_runtime {

// For each kind of element, the offsets [start, end) held in the leader's pool. Read as sent: a
// kind that repeats keeps the range read last.
struct PreprocessingPoolStatus {
  struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  std::map<PreprocessingElement, Range> element_offsets;
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(PreprocessingPoolStatus)

}  // namespace vzk_runtime
