#include <gtest/gtest.h>

#include "message_samples.h"

namespace protocols {
namespace round_trip_preprocessing_test {

// Every case, nested to full depth with lists of 0 to 2 elements, in both configurations.
TEST(StateMessageRoundTripTest, PreprocessingMessages) {
#define TAVRIX_ROUND_TRIP(Type, ...) samples::expect_all_round_trip<Type>(#Type);
  TAVRIX_PREPROCESSING_CLOSED_SETS(TAVRIX_ROUND_TRIP)
  EXPECT_EQ(samples::all<PrepDivisionIntegerSecretStateMessage>().size(), 156u);
#undef TAVRIX_ROUND_TRIP
}

}  // namespace round_trip_preprocessing_test
}  // namespace protocols
