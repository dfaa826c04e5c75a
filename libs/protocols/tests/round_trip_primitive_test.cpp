#include <gtest/gtest.h>

#include "message_samples.h"

namespace protocols {
namespace round_trip_primitive_test {

// Every case, nested to full depth with lists of 0 to 2 elements, in both configurations.
TEST(StateMessageRoundTripTest, PrimitiveMessages) {
#define TAVRIX_ROUND_TRIP(Type, ...) samples::expect_all_round_trip<Type>(#Type);
  TAVRIX_PRIMITIVE_CLOSED_SETS(TAVRIX_ROUND_TRIP)
  TAVRIX_PROTOCOL_WRAPPERS(TAVRIX_ROUND_TRIP)
  // Each case contributes every form of its payload; a generator that stopped early or skipped
  // cases would fall short.
  EXPECT_EQ(samples::all<RanBitwiseStateMessage>().size(), 18u);
#undef TAVRIX_ROUND_TRIP
}

}  // namespace round_trip_primitive_test
}  // namespace protocols
