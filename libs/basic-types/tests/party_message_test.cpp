#include "basic_types/party_message.h"
#include "basic_types/unimplemented_error.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

using basic_types::PartyId;
using basic_types::PartyMessage;
using basic_types::UnimplementedError;

TEST(PartyMessage, IntoPartsGivesBackSenderAndPayload) {
  PartyMessage<std::unique_ptr<std::string>> message(PartyId({7, 7}), std::make_unique<std::string>("payload"));
  auto [party, payload] = std::move(message).into_parts();
  EXPECT_EQ(party, PartyId({7, 7}));
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, "payload");
}

TEST(UnimplementedError, DisplayAndDebugTexts) {
  struct Case {
    std::string what;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {"", " is unimplemented", R"(UnimplementedError(""))"},
      {"mul for even modulos", "mul for even modulos is unimplemented", R"(UnimplementedError("mul for even modulos"))"},
      {"a \"b\"\\\n", "a \"b\"\\\n is unimplemented", R"(UnimplementedError("a \"b\"\\\n"))"},
  };
  for (const auto& c : cases) {
    const UnimplementedError error(c.what);
    EXPECT_EQ(to_string(error), c.display);
    EXPECT_EQ(debug_string(error), c.debug);
  }
  EXPECT_EQ(UnimplementedError(std::string_view("x")), UnimplementedError(std::string("x")));
}

}  // namespace
