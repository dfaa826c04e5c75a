/*
 * Supplies three ready-made lists of histogram bounds, topping out at 1, 10 and 60 seconds. The
 * lists are function-local statics, so concurrent first calls still build one vector, and later
 * calls return a reference to that same vector. Bounds are kept in ascending order.
 */
#include "metrics/timing.h"

namespace metrics {

// The bounds are never destroyed: timers may be made on threads that outlive static destruction.

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::vector<Duration>& TimingBuckets::sub_second() {
  static const auto* const bounds = new std::vector<Duration>{milliseconds(1),   milliseconds(5),   milliseconds(10),
                                            milliseconds(25),  milliseconds(50),  milliseconds(100),
                                            milliseconds(250), milliseconds(500), milliseconds(1000)};
  return *bounds;
}

const std::vector<Duration>& TimingBuckets::sub_ten_seconds() {
  // Coarse at the low end: 40 ms and 90 ms both fall between the bounds 1 ms and 100 ms, which
  // sub_second would tell apart.
  static const auto* const bounds = new std::vector<Duration>{milliseconds(1),    milliseconds(100),  milliseconds(250),
                                            milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                            milliseconds(5000), milliseconds(7500), milliseconds(10000)};
  return *bounds;
}

const std::vector<Duration>& TimingBuckets::sub_minute() {
  static const auto* const bounds = new std::vector<Duration>{milliseconds(1), milliseconds(250), milliseconds(500), seconds(1),
                                            seconds(2),      seconds(5),        seconds(10),       seconds(20),
                                            seconds(30),     seconds(45),       seconds(60)};
  return *bounds;
}

}  // namespace metrics
