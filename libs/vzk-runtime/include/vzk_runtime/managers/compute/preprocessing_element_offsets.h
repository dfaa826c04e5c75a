#pragma once

// Where a stretch of preprocessing elements sits among batches of a fixed size. Node-side planning:
// the client neither writes nor reads it.

#include <cstdint>
#include <utility>

#include "platform/error.h"
#include "platform/result.h"

namespace vzk_runtime {

struct PreprocessingElementOffsets {
  std::uint32_t first_batch = 0;  // batch holding the first element
  std::uint32_t last_batch = 0;   // batch holding the last element
  std::uint32_t offset = 0;       // position of the first element inside its batch
  std::uint32_t count = 0;

  // The elements with absolute indices in [start, end). A zero batch size is refused
  // ("batch size must not be zero") instead of dividing by it.
  static platform::Result<PreprocessingElementOffsets> from_range(std::uint64_t start, std::uint64_t end,
                                                                  std::uint64_t batch_size);

  // The first `n` elements, then the rest. Asking for more than `count` fails with
  // "requested <n> but have <count>"; `*this` is never changed.
  [[nodiscard]] platform::Result<std::pair<PreprocessingElementOffsets, PreprocessingElementOffsets>> split(
      std::uint32_t n, std::uint32_t batch_size) const;

  friend bool operator==(const PreprocessingElementOffsets&, const PreprocessingElementOffsets&) = default;
};

}  // namespace vzk_runtime
