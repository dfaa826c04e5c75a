#include "platform/concurrently.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace concurrently_test {

// Every index runs once; with `at_once`, all run at the same time (each waits, within a bound,
// until every other has started), otherwise one after another on the caller's thread.
TEST(RunConcurrently, EveryIndexOnceAtOnceOrInTurn) {
  for (const bool at_once : {true, false}) {
    constexpr std::size_t kCount = 5;
    std::vector<int> runs(kCount, 0);
    std::vector<std::thread::id> threads(kCount);
    std::atomic<std::size_t> started{0};
    std::atomic<bool> all_met{true};
    run_concurrently(
        kCount,
        [&](std::size_t i) {
          ++runs[i];
          threads[i] = std::this_thread::get_id();
          ++started;
          if (!at_once) return;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (started.load() < kCount) {
            if (std::chrono::steady_clock::now() > until) {
              all_met = false;
              return;
            }
            std::this_thread::yield();
          }
        },
        at_once);
    EXPECT_EQ(runs, std::vector<int>(kCount, 1)) << at_once;
    EXPECT_EQ(threads[0], std::this_thread::get_id()) << at_once;
    EXPECT_TRUE(all_met) << at_once;
    for (std::size_t i = 1; i < kCount; ++i) EXPECT_EQ(threads[i] == threads[0], !at_once) << at_once << " " << i;
  }
}

// A body's exception reaches the caller once every other body has ended; the first index wins.
TEST(RunConcurrently, FirstFailureByIndexAfterAllEnded) {
  std::atomic<int> ended{0};
  try {
    run_concurrently(4, [&](std::size_t i) {
      if (i == 3) {
        ++ended;
        throw std::runtime_error("three");
      }
      if (i == 2) {
        ++ended;
        throw std::runtime_error("two");
      }
      ++ended;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "two");
  }
  EXPECT_EQ(ended.load(), 4);
}

}  // namespace concurrently_test
}  // namespace platform
