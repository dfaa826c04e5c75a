#include "testing/deterministic_rng.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace testing::support {
namespace deterministic_rng_test {

TEST(DeterministicRng, SameSeedSameStreamOtherSeedOtherStream) {
  DeterministicRng a(7), b(7), c(8);
  std::array<std::uint8_t, 37> x{}, y{}, z{};
  a.fill_bytes(x);
  b.fill_bytes(y);
  c.fill_bytes(z);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  // A later draw continues the stream instead of repeating it.
  std::array<std::uint8_t, 37> next{};
  a.fill_bytes(next);
  EXPECT_NE(x, next);
}

}  // namespace deterministic_rng_test
}  // namespace testing::support
