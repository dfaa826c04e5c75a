/*
 * Converts a range of elements into batch coordinates and splits such a range in two. A range is
 * kept as its first and last batch, the offset into the first batch, and a count. Splitting
 * rebuilds the absolute start from these, so it needs the same batch size that the range was made
 * with.
 */
#include "vzk_runtime/managers/compute/preprocessing_element_offsets.h"

#include <algorithm>
#include <limits>

namespace vzk_runtime {

namespace {
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint64_t saturating_u32_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;  // both at most 2^32 - 1 here, so no 64-bit overflow
  return sum > kU32Max ? kU32Max : sum;
}
}  // namespace

// The range is half-open. With batch size 4, the range 5 to 12 gives first batch 1, last batch 2
// (11 / 4), offset 1 and count 7.
platform::Result<PreprocessingElementOffsets> PreprocessingElementOffsets::from_range(std::uint64_t start,
                                                                                      std::uint64_t end,
                                                                                      std::uint64_t batch_size) {
  if (batch_size == 0) return platform::fail(platform::Error("batch size must not be zero"));
  const std::uint64_t first_batch = start / batch_size;
  // The last element is end - 1; the test for zero keeps the subtraction from wrapping round.
  const std::uint64_t last_batch = (end == 0 ? 0 : end - 1) / batch_size;
  const std::uint64_t offset = start % batch_size;
  // An end at or before the start counts as an empty range, not as an error.
  const std::uint64_t count = end > start ? end - start : 0;
  // Only the low 32 bits are kept, by design of the stored form.
  return PreprocessingElementOffsets{static_cast<std::uint32_t>(first_batch), static_cast<std::uint32_t>(last_batch),
                                     static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count)};
}

platform::Result<std::pair<PreprocessingElementOffsets, PreprocessingElementOffsets>> PreprocessingElementOffsets::split(
    std::uint32_t n, std::uint32_t batch_size) const {
  // This also guarantees that middle never passes end below. Taking n equal to count is allowed
  // and leaves an empty tail.
  if (n > count) return platform::fail(platform::Error::format("requested {} but have {}", n, count));
  if (batch_size == 0) return platform::fail(platform::Error("batch size must not be zero"));
  const std::uint64_t batch_start = std::min<std::uint64_t>(std::uint64_t{first_batch} * batch_size, kU32Max);
  // Continuing the example, n = 3 gives first 4 + 1 = 5, middle 8 and end 12: the head is batch 1,
  // offset 1, count 3, and the tail is batch 2, offset 0, count 4.
  const std::uint64_t first = saturating_u32_add(batch_start, offset);
  const std::uint64_t middle = first + n;
  const std::uint64_t end = first + count;
  auto head = from_range(first, middle, batch_size);
  if (!head) return platform::fail(std::move(head.error()));
  auto tail = from_range(middle, end, batch_size);
  if (!tail) return platform::fail(std::move(tail.error()));
  return std::pair{*head, *tail};
}

}  // namespace vzk_runtime
