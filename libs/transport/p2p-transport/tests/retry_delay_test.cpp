/*
 * Checks the wait before a retry against a table of step, retry count and time scale: the step is
 * multiplied by the retries and divided by the scale.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "p2p_transport/p2p_transport.h"

namespace retry_delay_test {

using namespace std::chrono_literals;
using p2p_transport::retry_delay;

TEST(RetryDelay, GrowsWithTheRetriesAndShrinksWithTheTimeScale) {
  struct Case {
    std::chrono::milliseconds step;
    std::uint64_t retries;
    std::uint32_t scale;
    std::chrono::microseconds delay;
  };
  // Worked through: 200 ms x 19 is 3800 ms, and at scale 20 that becomes 190 ms; 600 ms x 3 / 20
  // is 90 ms. Zero retries give no wait.
  const std::vector<Case> cases = {
      {p2p_transport::kSendRetryStep, 0, 1, 0ms},
      {p2p_transport::kSendRetryStep, 1, 1, 200ms},
      {p2p_transport::kSendRetryStep, 19, 1, 3800ms},
      {p2p_transport::kSendRetryStep, 19, 20, 190ms},
      {p2p_transport::kQueryRetryStep, 3, 1, 1800ms},
      {p2p_transport::kQueryRetryStep, 3, 20, 90ms},
      {p2p_transport::kQueryRetryStep, 1, 100, 6ms},
      {p2p_transport::kSendRetryStep, 2, 0, 400ms},  // 0 counts as 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(c.step, c.retries, c.scale), c.delay)
        << c.step.count() << " ms x " << c.retries << " / " << c.scale;
  }
}

}  // namespace retry_delay_test
