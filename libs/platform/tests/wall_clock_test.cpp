/*
 * Checks that a fixed clock changes only through advance and set, and that a scoped clock replaces
 * what wall_now reads until its guard is destroyed.
 */
#include "platform/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace wall_clock_test {

using namespace std::chrono_literals;

TEST(WallClock, FixedClockStandsStillAndMovesWhenTold) {
  const WallClock::TimePoint start{std::chrono::seconds(1724848245)};
  FixedWallClock clock(start);
  EXPECT_EQ(clock.now(), start);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now(), start + 1500ms);
  // Unlike advance, set takes an absolute instant, and it may lie in the past.
  clock.set(start - 1h);
  EXPECT_EQ(clock.now(), start - 1h);
}

TEST(WallClock, ScopedClockReplacesTheProcessClockAndRestoresIt) {
  const WallClock::TimePoint fixed{std::chrono::seconds(10)};
  {
    ScopedWallClock guard(std::make_shared<FixedWallClock>(fixed));
    EXPECT_EQ(wall_now(), fixed);
  }
  // The system clock is back: far past the fixed instant.
  EXPECT_GT(wall_now(), fixed + std::chrono::hours(24 * 365));
}

}  // namespace wall_clock_test
}  // namespace platform
