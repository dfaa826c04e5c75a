/*
 * Fixes the texts, names and wire form of AuthenticationError, and the window in which
 * validate_timestamp accepts a message time. The timestamp tests replace the wall clock with one
 * stopped at kNow, so the bounds can be probed to the nanosecond. A refusal returns
 * InvalidTimestamp and records one warning with the distance to the edge that was crossed; an
 * accepted time records nothing.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/authentication_message.h"

namespace authentication_error_test {

using namespace std::chrono;
using platform::tracing::Level;
using vzk_runtime::AuthenticationError;
using Bytes = std::vector<std::uint8_t>;

const platform::WallClock::TimePoint kNow{seconds(1724848245)};  // 2024-08-28T12:30:45Z

TEST(AuthenticationError, TextsNamesAndWireIndexes) {
  struct Case {
    AuthenticationError error;
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {AuthenticationError::PasswordAuthenticationNotSupported, "password authentication not supported",
       "PasswordAuthenticationNotSupported"},
      {AuthenticationError::FailedPubKeyAuthentication, "failed authentication using public key",
       "FailedPubKeyAuthentication"},
      {AuthenticationError::InvalidAuthenticationKeys, "the authentication keys used are invalid/unparseable",
       "InvalidAuthenticationKeys"},
      {AuthenticationError::Hashing, "hashing error", "Hashing"},
      {AuthenticationError::Signing, "error while signing", "Signing"},
      {AuthenticationError::MessageSerialization, "unable to serialize message", "MessageSerialization"},
      {AuthenticationError::MessageDeserialization, "unable to deserialize message", "MessageDeserialization"},
      {AuthenticationError::InvalidTimestamp, "message timestamp outside tolerance bounds", "InvalidTimestamp"},
  };
  const encoding::MessageCodec codec;
  // The position in the table is the expected index on the wire, so the rows have to stay in
  // variant order. InvalidTimestamp, for example, is row 7: 0, 7 through the codec and 7, 0, 0, 0
  // with ConfigC.
  for (std::uint8_t index = 0; index < std::size(cases); ++index) {
    const auto& c = cases[index];
    EXPECT_EQ(vzk_runtime::to_string(c.error), c.text);
    EXPECT_EQ(vzk_runtime::debug_string(c.error), c.name);
    EXPECT_EQ(codec.encode(c.error), (Bytes{0, index}));
    EXPECT_EQ(encoding::serialize<encoding::ConfigC>(c.error), (Bytes{index, 0, 0, 0}));
    EXPECT_EQ(codec.decode<AuthenticationError>(Bytes{0, index}), c.error);
  }
  auto refused = codec.decode<AuthenticationError>(Bytes{0, 8});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("variant index 0 <= i < 8"), std::string::npos)
      << refused.error().to_string();
}

class Timestamps : public ::testing::Test {
 protected:
  // Declared before scoped_, which is initialized from it: members are built in this order and
  // destroyed in reverse, so the capture goes first and the clock last.
  std::shared_ptr<platform::FixedWallClock> clock_ = std::make_shared<platform::FixedWallClock>(kNow);
  platform::ScopedWallClock scoped_{clock_};
  testing::support::ScopedCapture capture_{Level::Warn};
};

TEST_F(Timestamps, WindowFromThirtySecondsBeforeToSixtyAfter) {
  // The lower edge is included and the upper one isn't: 30 s back still passes, while 60 s ahead
  // is refused and the last accepted instant is 1 ns earlier.
  for (nanoseconds offset : {nanoseconds(-30s), nanoseconds(0), nanoseconds(60s) - 1ns}) {
    EXPECT_TRUE(vzk_runtime::validate_timestamp(kNow + offset).has_value()) << offset.count();
  }
  EXPECT_TRUE(capture_->events().empty());

  struct Case {
    nanoseconds offset;
    const char* event;
  };
  // Distances are measured from the edge, not from now: 31.5 s back is 1.5 s behind the window.
  // Exactly 60 s ahead is refused at distance zero, printed as P0D.
  const Case cases[] = {
      {-30s - 1ns, "Timestamp 2024-08-28 12:30:14.999999999 UTC behind window by PT0.000000001S"},
      {-31s - 500ms, "Timestamp 2024-08-28 12:30:13.500 UTC behind window by PT1.500S"},
      {60s, "Timestamp 2024-08-28 12:31:45 UTC ahead of window by P0D"},
      {62s + 250us, "Timestamp 2024-08-28 12:31:47.000250 UTC ahead of window by PT2.000250S"},
  };
  for (const auto& c : cases) {
    capture_->clear();
    auto refused = vzk_runtime::validate_timestamp(kNow + c.offset);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(vzk_runtime::to_string(refused.error()), "message timestamp outside tolerance bounds");
    const auto events = capture_->events(Level::Warn, "vzk_runtime::authentication_message");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.event);
  }
}

// The span to the window can exceed the signed 64-bit range; it is printed whole.
TEST_F(Timestamps, TheExtremesOfTheClockAreRefusedWithTheirDistance) {
  struct Case {
    vzk_runtime::Timestamp at;
    const char* event;
  };
  // The window opens at 1724848215 s and the clock's minimum is about -9223372037 s, so the
  // distance is about 10948220252 s, more nanoseconds than a signed 64-bit count can hold. The
  // maximum lies about 7498523732 s past the upper edge at 1724848305 s, which still fits.
  const Case cases[] = {
      {vzk_runtime::Timestamp::min(),
       "Timestamp 1677-09-21 00:12:43.145224192 UTC behind window by PT10948220251.854775808S"},
      {vzk_runtime::Timestamp::max(),
       "Timestamp 2262-04-11 23:47:16.854775807 UTC ahead of window by PT7498523731.854775807S"},
  };
  for (const auto& c : cases) {
    capture_->clear();
    auto refused = vzk_runtime::validate_timestamp(c.at);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AuthenticationError::InvalidTimestamp);
    const auto events = capture_->events(Level::Warn, "vzk_runtime::authentication_message");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.event);
  }
}

}  // namespace authentication_error_test
