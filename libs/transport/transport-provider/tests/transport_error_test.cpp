/*
 * Pins the texts and the bytes that transport errors turn into, and the debug texts of the two
 * message types that carry an optional error. Error values go through both text forms and through
 * encoding and decoding under ConfigC, so a changed wording, case index or option tag fails here.
 * The tests share no state and can run in any order.
 */
#include "transport_provider/transport_error.h"

#include <gtest/gtest.h>

#include "transport_provider/receive_transport_message.h"
#include "transport_provider/send_transport_message.h"

namespace transport_provider {
namespace transport_error_test {

using Bytes = std::vector<std::uint8_t>;

TEST(TransportError, DisplayAndDebugForms) {
  struct Case {
    TransportError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {TransportError::transport_not_started(), "transport not started", "TransportNotStarted"},
      {TransportError::can_not_send_message(std::nullopt), "cannot send message: None",
       "CanNotSendMessage { description: None }"},
      {TransportError::can_not_send_message("peer \"a\"\n"), "cannot send message: Some(\"peer \\\"a\\\"\\n\")",
       "CanNotSendMessage { description: Some(\"peer \\\"a\\\"\\n\") }"},
      {TransportError::retry_time_overflow(), "retry time is overflowed", "RetryTimeOverflow"},
      {TransportError::transport_message_deserialization_failed(std::nullopt), "cannot send message: None",
       "TransportMessageDeserializationFailed { description: None }"},
      {TransportError::transport_message_deserialization_failed("bad"), "cannot send message: Some(\"bad\")",
       "TransportMessageDeserializationFailed { description: Some(\"bad\") }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
  // An absent error prints as a bare None, while a present one is wrapped in Some( ) around its
  // own debug form.
  EXPECT_EQ(debug_string(std::optional<TransportError>()), "None");
  EXPECT_EQ(debug_string(std::optional(TransportError::retry_time_overflow())), "Some(RetryTimeOverflow)");
}

TEST(TransportError, CompactBinaryVectors) {
  struct Case {
    TransportError error;
    Bytes bytes;
  };
  // The case index takes four little-endian bytes, the option tag one, and a text an eight-byte
  // length before its characters. For "ab" that is 1, 0, 0, 0 for the case, 1 for a present
  // description, 2 and seven zeros for the length, then 'a' and 'b': 15 bytes.
  const Case cases[] = {
      {TransportError::transport_not_started(), {0, 0, 0, 0}},
      {TransportError::can_not_send_message(std::nullopt), {1, 0, 0, 0, 0}},
      {TransportError::can_not_send_message("ab"), {1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
      {TransportError::retry_time_overflow(), {2, 0, 0, 0}},
      {TransportError::transport_message_deserialization_failed("x"), {3, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 'x'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_string(c.error));
    auto bytes = encoding::serialize<encoding::ConfigC>(c.error);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.bytes);
    // Decoding starts from the expected bytes, not from those just produced, so a mistake made
    // alike in writer and reader cannot cancel out.
    auto back = encoding::deserialize<encoding::ConfigC, TransportError>(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, c.error);
  }
}

TEST(TransportError, DecodingRefusesBadBytes) {
  const Bytes cases[] = {
      {4, 0, 0, 0},                         // case index out of range
      {1, 0, 0, 0},                         // description's option tag missing
      {3, 0, 0, 0, 2},                      // option tag other than 0 or 1
      {1, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 'a'},  // description shorter than declared
      {0, 0},                               // case index cut short
  };
  for (const auto& bytes : cases) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_FALSE((encoding::deserialize<encoding::ConfigC, TransportError>(bytes).has_value()));
  }
}

TEST(TransportMessages, DebugFormsOmitThePayload) {
  const auto party = basic_types::PartyId::from_bytes(Bytes{0, 1, 2, 3});
  // The payload is not empty, so its bytes would show if the debug form printed them.
  SendTransportMessage send{party, Bytes{0xde, 0xad}, std::nullopt};
  EXPECT_EQ(debug_string(send),
            "SendTransportMessage { receiver: " + party.to_base58() + ", payload: <omit> error: None }");
  ReceiveTransportMessage receive{party, Bytes{0xbe, 0xef}, TransportError::transport_not_started()};
  EXPECT_EQ(debug_string(receive), "ReceiveTransportMessage { sender: " + party.to_base58() +
                                       ", payload: <omit> error: Some(TransportNotStarted) }");
}

}  // namespace transport_error_test
}  // namespace transport_provider
