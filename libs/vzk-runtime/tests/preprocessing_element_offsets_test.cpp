/*
 * Checks how a range of element indices maps onto batches of a fixed size, and how a mapped range
 * is cut in two. A mapped range holds its first batch, last batch, offset inside the first batch
 * and element count. Splitting rebuilds the start index as first batch times batch size plus
 * offset, then maps both halves again. Bad requests come back as error values with a fixed text.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "vzk_runtime/managers/compute/preprocessing_element_offsets.h"

namespace preprocessing_element_offsets_test {

using vzk_runtime::PreprocessingElementOffsets;
using Offsets = PreprocessingElementOffsets;

TEST(PreprocessingElementOffsets, FromRange) {
  struct Case {
    std::uint64_t start, end, batch_size;
    Offsets expected;
  };
  // For 13..17 in batches of 5, element 13 is in batch 2 at offset 3, and the last element, 16, is
  // in batch 3. The end is exclusive, so 10..20 stops at batch 3, not 4.
  const Case cases[] = {
      {13, 17, 5, {2, 3, 3, 4}},
      {0, 0, 5, {0, 0, 0, 0}},
      {13, 13, 5, {2, 2, 3, 0}},
      {17, 13, 5, {3, 2, 2, 0}},  // end below start: nothing counted
      {10, 20, 5, {2, 3, 0, 10}},
      // Each field keeps only its low 32 bits.
      {0, (std::uint64_t{1} << 32) + 7, 1 << 20, {0, 4096, 0, 7}},
  };
  for (const auto& c : cases) {
    auto got = Offsets::from_range(c.start, c.end, c.batch_size);
    ASSERT_TRUE(got.has_value()) << c.start << ".." << c.end;
    EXPECT_EQ(*got, c.expected) << c.start << ".." << c.end << " / " << c.batch_size;
  }
}

TEST(PreprocessingElementOffsets, Split) {
  const Offsets whole{2, 4, 3, 10};
  struct Case {
    std::uint32_t n;
    Offsets head, tail;
  };
  // The whole stands for 13..23, since 2 * 5 + 3 = 13. Taking 4 leaves 17..23: first batch 3,
  // offset 2, last batch 4 (element 22), count 6.
  const Case cases[] = {
      {4, {2, 3, 3, 4}, {3, 4, 2, 6}},
      {10, {2, 4, 3, 10}, {4, 4, 3, 0}},
      {0, {2, 2, 3, 0}, {2, 4, 3, 10}},
  };
  for (const auto& c : cases) {
    auto got = whole.split(c.n, 5);
    ASSERT_TRUE(got.has_value()) << c.n;
    EXPECT_EQ(got->first, c.head) << c.n;
    EXPECT_EQ(got->second, c.tail) << c.n;
  }
}

TEST(PreprocessingElementOffsets, SplitSaturatesTheFirstIndex) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // first_batch * batch_size overflows 32 bits: the first index stops at the largest u32.
  const Offsets huge{kMax, kMax, 5, 2};
  auto got = huge.split(1, 2);
  ASSERT_TRUE(got.has_value());
  // The largest u32 is odd, so dividing it by 2 leaves offset 1.
  EXPECT_EQ(got->first, (Offsets{kMax / 2, kMax / 2, 1, 1}));
  EXPECT_EQ(got->second.count, 1u);
}

TEST(PreprocessingElementOffsets, Refusals) {
  const Offsets whole{2, 4, 3, 10};
  // Asking for one element too many is refused, not cut down to the 10 available.
  auto too_many = whole.split(11, 5);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().to_string(), "requested 11 but have 10");
  EXPECT_EQ(whole, (Offsets{2, 4, 3, 10}));

  auto zero_split = whole.split(4, 0);
  ASSERT_FALSE(zero_split.has_value());
  EXPECT_EQ(zero_split.error().to_string(), "batch size must not be zero");

  auto zero_range = Offsets::from_range(13, 17, 0);
  ASSERT_FALSE(zero_range.has_value());
  EXPECT_EQ(zero_range.error().to_string(), "batch size must not be zero");
}

}  // namespace preprocessing_element_offsets_test
