// The router and the transport service over the application envelope itself.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actask/spawn.h"
#include "fake_transport.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/transport.h"

namespace envelope_routing_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using basic_types::PartyMessage;
using platform::tracing::Level;
using vzk_runtime::ActionResult;
using vzk_runtime::ComputeError;
using vzk_runtime::DealerManagerMessage;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;
using vzk_runtime::manager::Matched;

const PartyId kNode = PartyId::from_u64(5);

Uuid id() {
  Uuid u{};
  // Makes the action id differ from the default Uuid that result_envelope uses as its outcome, so
  // the two can't be mistaken for each other.
  u.data[3] = 9;
  return u;
}

TransportMessage dealer_envelope() {
  return DealerManagerMessage::action(id(), vzk_runtime::DeleteValuesDealerMessage(
                                                ActionResult<void, vzk_runtime::DeleteValuesError>()));
}
TransportMessage result_envelope() {
  return ResultManagerMessage::compute(id(), vzk_runtime::ComputeResultMessage(ActionResult<Uuid, ComputeError>(Uuid{})));
}
// The router test registers no acceptor for this case, which makes it the envelope that must end
// as unmatched.
TransportMessage compute_envelope() {
  return vzk_runtime::ComputeManagerMessage::action(
      id(), vzk_runtime::DeleteValuesComputeMessage(ActionResult<void, vzk_runtime::DeleteValuesError>()));
}

// Hands messages from an actor on the runtime to the test's own thread. The vector is filled under
// the mutex and only grows, so once a count is reached it stays reached.
template <class M>
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PartyMessage<M>> messages;
  // Gives up after ten seconds and returns false, so a lost message fails the test instead of
  // hanging it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return messages.size() >= n; });
  }
};

template <class M>
struct Manager {
  using Error = platform::Error;
  // Shared with the test, which goes on reading it after the manager has been handed to its actor.
  std::shared_ptr<Inbox<M>> inbox;
  platform::Awaitable<actask::HandleResult<Manager>> handle(PartyMessage<M> m) {
    {
      std::lock_guard lock(inbox->mutex);
      inbox->messages.push_back(std::move(m));
    }
    // The inner block has released the mutex by now, so a woken waiter can take it at once.
    inbox->changed.notify_all();
    co_return actask::HandleResult<Manager>{};
  }
};

// Builds the matcher for one envelope case. On a match it yields the inner message with the
// sender's party kept; otherwise it gives the whole message back, so that the router can offer it
// to the next acceptor.
template <std::uint32_t Case, class M>
auto take_case() {
  // The return type is spelled out because the two return statements have different types, each
  // converting to Matched.
  return [](PartyMessage<TransportMessage> m) -> Matched<PartyMessage<M>, PartyMessage<TransportMessage>> {
    const auto* inner = m.message.get_if<Case>();
    if (!inner) return m;
    return PartyMessage<M>(m.party, *inner);
  };
}

TEST(EnvelopeRouting, DealerAndResultReachTheirManagersAndComputeIsUnmatched) {
  platform::Runtime rt(3);
  // Keeps the runtime current for the spawns below, so the guard has to live as long as the test
  // needs them.
  auto enter = rt.enter();
  // Must exist before the envelopes are sent, or the router's warning could be logged before
  // anything records it.
  testing::support::ScopedCapture capture(Level::Info);
  auto dealer_inbox = std::make_shared<Inbox<DealerManagerMessage>>();
  auto result_inbox = std::make_shared<Inbox<ResultManagerMessage>>();
  auto dealer = actask::rt::create_spawn<Manager<DealerManagerMessage>>(
      100, [&](const auto&) { return Manager<DealerManagerMessage>{dealer_inbox}; });
  auto result = actask::rt::create_spawn<Manager<ResultManagerMessage>>(
      100, [&](const auto&) { return Manager<ResultManagerMessage>{result_inbox}; });
  auto router =
      vzk_runtime::router::VZKRouterBuilder(4000)
          .add_acceptor(vzk_runtime::manager::make_manager_acceptor<PartyMessage<TransportMessage>>(
              dealer.sender.clone(), take_case<TransportMessage::Dealer, DealerManagerMessage>()))
          .add_acceptor(vzk_runtime::manager::make_manager_acceptor<PartyMessage<TransportMessage>>(
              result.sender.clone(), take_case<TransportMessage::Result, ResultManagerMessage>()))
          .build();
  encoding::MessageCodec codec;
  for (const auto& envelope : {dealer_envelope(), result_envelope(), compute_envelope()}) {
    // Feeds the router encoded bytes with a sender, the form in which the transport hands messages
    // over, so decoding is part of what is tested.
    transport_provider::ReceiveTransportMessage m{kNode, *codec.encode(envelope), std::nullopt};
    ASSERT_TRUE(router.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current()));
  }
  // Delivery is asynchronous, so each inbox is waited for before its first entry is read.
  ASSERT_TRUE(dealer_inbox->wait_for(1));
  ASSERT_TRUE(result_inbox->wait_for(1));
  EXPECT_EQ(dealer_inbox->messages[0].party, kNode);
  EXPECT_EQ(dealer_inbox->messages[0].message.action_id(), id());
  EXPECT_EQ(result_inbox->messages[0].party, kNode);
  EXPECT_EQ(result_inbox->messages[0].message.tag(), ResultManagerMessage::Compute);
  // No inbox tells when the compute envelope has been dealt with; the warning is its only trace,
  // so the test polls for it.
  ASSERT_TRUE(vzk_runtime_test::eventually(
      [&] { return !capture->events(Level::Warn, "vzk_runtime::handlers::transport").empty(); }));
  EXPECT_EQ(capture->events(Level::Warn, "vzk_runtime::handlers::transport")[0].message,
            "Failed to process message: failed to match!");
}

TEST(EnvelopeRouting, TheServiceDeliversTheEncodedEnvelope) {
  platform::Runtime rt(3);
  auto enter = rt.enter();
  auto state = std::make_shared<vzk_runtime_test::FakeTransportState>();
  // Set before the actor is spawned. Without an answer the fake would hold the reply and send_one
  // would have nothing to finish on.
  state->answer_send = [](const transport_provider::SendTransportMessage&) -> std::optional<vzk_runtime_test::SendAnswer> {
    return vzk_runtime_test::SendAnswer{};
  };
  auto transport = vzk_runtime_test::spawn_fake_transport(state);
  // Held by its base type, so the call below goes through the TransportService interface.
  std::shared_ptr<vzk_runtime::services::transport::TransportService> service =
      std::make_shared<vzk_runtime::services::transport::DefaultTransportService<vzk_runtime_test::FakeTransport>>(
          transport.sender.clone());
  const TransportMessage envelope = dealer_envelope();
  auto sent = vzk_runtime_test::run_within(rt, service->send_one(kNode, envelope), "send_one");
  // The outer check is for run_within having finished in time, the inner one for the send itself
  // having succeeded.
  ASSERT_TRUE(sent && sent->has_value());
  auto sends = state->send_list();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].receiver, kNode);
  // Decodes what the actor was given, which shows that the service encoded the envelope once and
  // added nothing the codec can't read.
  auto decoded = encoding::MessageCodec().decode<TransportMessage>(sends[0].payload);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_NE(decoded->get_if<TransportMessage::Dealer>(), nullptr);
  EXPECT_EQ(decoded->get_if<TransportMessage::Dealer>()->action_id(), id());
}

}  // namespace envelope_routing_test
