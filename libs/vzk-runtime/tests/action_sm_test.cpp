/*
 * Checks how StateMachineAction turns one addressed message into a send. send_message builds a
 * transport message for each recipient in turn, collects them and hands the whole list to the
 * transport once; an error from either stage ends up in its return value. The dealer here records
 * each build and its transport each list, so the tests can tell how far a send got.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "runtime_support.h"
#include "vzk_runtime/actions/action_sm.h"
#include "vzk_runtime/services/transport.h"

namespace action_sm_test {

using basic_types::PartyId;
using platform::Awaitable;
using vzk_runtime::services::transport::SendResult;
using vzk_runtime::services::transport::TransportError;
using vzk_runtime::services::transport::TransportServiceOf;
using Recipient = state_machine::Recipient<PartyId>;
using Addressed = state_machine::RecipientMessage<PartyId, std::string>;

// Keeps every list it is given; fails when told to.
struct RecordingTransport final : TransportServiceOf<std::string> {
  std::vector<std::vector<Delivery>> calls;
  std::optional<std::string> failure;

  Awaitable<SendResult> send_many(std::vector<Delivery> messages) override {
    // Recorded before the failure is considered, so a refused send still counts as a call.
    calls.push_back(std::move(messages));
    if (failure) co_return platform::fail(TransportError(*failure));
    co_return SendResult{};
  }
  Awaitable<SendResult> send_one(PartyId party, const std::string& message) override {
    // Goes through send_many as a list of one, so calls sees both ways of sending.
    return send_many({{std::move(party), message}});
  }
};

struct StoreValueDealer : vzk_runtime::actions::action_sm::StateMachineAction<StoreValueDealer, std::string> {
  std::shared_ptr<RecordingTransport> service = std::make_shared<RecordingTransport>();
  std::vector<PartyId> built;
  std::optional<PartyId> refuse;

  std::shared_ptr<RecordingTransport>& transport() { return service; }
  platform::Result<RecordingTransport::Delivery> build_transport_messages(PartyId party, std::string contents) {
    // Noted before the refusal, so built ends with the party that was refused.
    built.push_back(party);
    if (refuse && party == *refuse) return platform::fail(platform::Error("signing failed"));
    return std::pair{party, "signed(" + contents + ") for " + party.to_base58()};
  }
};

const PartyId kA = PartyId::from_u64(1);
const PartyId kB = PartyId::from_u64(2);
const PartyId kC = PartyId::from_u64(3);

platform::Result<void> send(platform::Runtime& rt, StoreValueDealer& dealer, Addressed message) {
  // Two layers: the outer result says whether the run ended in time, the inner one is what
  // send_message returned.
  auto r = vzk_runtime_test::run_within(rt, dealer.send_message(std::move(message)), "send_message");
  if (!r) return platform::fail(platform::Error("did not end"));
  return std::move(*r);
}

TEST(StateMachineAction, FansOutInRecipientOrderInOneSend) {
  platform::Runtime rt(1);
  struct Case {
    const char* name;
    Recipient recipient;
    std::vector<PartyId> expected;
  };
  // Order and repeats survive: C, A, C gives three messages in that order. With no recipients
  // there is still one send, of an empty list.
  const std::vector<Case> cases{
      {"single", Recipient::single(kB), {kB}},
      {"multiple, repeats kept", Recipient::multiple({kC, kA, kC}), {kC, kA, kC}},
      {"nobody", Recipient::multiple({}), {}},
  };
  for (const auto& c : cases) {
    StoreValueDealer dealer;
    ASSERT_TRUE(send(rt, dealer, Addressed(c.recipient, "m")).has_value()) << c.name;
    ASSERT_EQ(dealer.service->calls.size(), 1u) << c.name;
    std::vector<PartyId> destinations;
    for (const auto& [party, message] : dealer.service->calls[0]) {
      destinations.push_back(party);
      EXPECT_EQ(message, "signed(m) for " + party.to_base58());
    }
    EXPECT_EQ(destinations, c.expected) << c.name;
  }
}

TEST(StateMachineAction, ABuildFailureSendsNothing) {
  platform::Runtime rt(1);
  StoreValueDealer dealer;
  dealer.refuse = kB;
  auto r = send(rt, dealer, Addressed(Recipient::multiple({kA, kB, kC}), "m"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "signing failed");
  // The build stops at B: C is never tried, and the message already built for A isn't sent.
  EXPECT_EQ(dealer.built, (std::vector<PartyId>{kA, kB}));
  EXPECT_TRUE(dealer.service->calls.empty());
}

TEST(StateMachineAction, ATransportFailureIsReturned) {
  platform::Runtime rt(1);
  StoreValueDealer dealer;
  dealer.service->failure = "failed to send message";
  auto r = send(rt, dealer, Addressed(Recipient::single(kA), "m"));
  ASSERT_FALSE(r.has_value());
  // The transport's text comes back with a prefix, unlike the build error above, which is passed
  // on unchanged.
  EXPECT_EQ(r.error().to_string(), "transport: failed to send message");
}

}  // namespace action_sm_test
