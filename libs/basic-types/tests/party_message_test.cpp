/*
 * Checks that splitting a message hands back both the sender and the payload. The move-only
 * payload means this compiles only if into_parts moves rather than copies.
 */
#include "basic_types/party_message.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace party_message_test {

using basic_types::PartyId;
using basic_types::PartyMessage;

TEST(PartyMessage, IntoPartsGivesBackSenderAndPayload) {
  PartyMessage<std::unique_ptr<std::string>> message(PartyId({7, 7}), std::make_unique<std::string>("payload"));
  auto [party, payload] = std::move(message).into_parts();
  EXPECT_EQ(party, PartyId({7, 7}));
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, "payload");
}

}  // namespace party_message_test
