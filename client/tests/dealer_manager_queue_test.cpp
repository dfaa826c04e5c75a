// The dealer manager's own queue: error results that cannot enter it, which acceptor takes which
// inbound message, and what a routing failure logs.

#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "client/managers/result/result_manager.h"
#include "manager_fixture.h"
#include "vzk_runtime/authentication_message.h"

namespace dealer_manager_queue_test {

using namespace manager_test;
using platform::tracing::Level;

// An inbound message as its sender and the codec's bytes.
std::pair<PartyId, Bytes> seen(const DealerManager::Inbound& m) {
  return {m.party, encoding::MessageCodec{}.encode(m.message).value()};
}

std::size_t count_messages(testing::support::ScopedCapture& capture, Level level, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : capture->events(level)) n += e.message == text;
  return n;
}

struct QueueCase {
  std::string name;
  bool close;  // the queue's receiver is gone, rather than the queue full
  std::string detail;
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }
class FullOrClosedQueue : public ::testing::TestWithParam<QueueCase> {};

// The request object has answered the caller already; the error result that cannot be queued is
// logged and the handler still succeeds, so the runner does not end the manager.
TEST_P(FullOrClosedQueue, TheHandlerLogsTheDeliveryFailureAndSucceeds) {
  const QueueCase& t = GetParam();
  testing::support::ScopedCapture capture(Level::Error);
  ManagerSide m;
  auto [handler, side] = actask::task_channel<DealerManager>(1);
  DealerManager manager(handler.clone(), m.api);
  if (t.close) {
    { [[maybe_unused]] auto gone = std::move(side); }
  } else {
    // One item fits; the second is taken but holds this producer end back.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(manager.handler().sender.envelope_sender().send(DealerManager::NodeMessage(PartyId{}, vzk_runtime::DealerManagerMessage{}),
                                                                   actask::CallerLocation::current()));
    }
  }
  auto [tx, rx] = platform::oneshot::channel<ScheduleStoreValue::Response>();
  actask::Reply<ScheduleStoreValue::Response> reply(std::move(tx), "test", actask::CallerLocation::current());
  auto handled = run_within(m.rt, manager.handle(m.store_request({}), std::move(reply)));
  ASSERT_TRUE(handled.has_value());
  EXPECT_TRUE(handled->has_value());
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error().to_string(), "no secrets provided");
  EXPECT_EQ(count_messages(capture, Level::Error, "error sending store value initialization error to dealer: " + t.detail),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Table, FullOrClosedQueue,
                         ::testing::Values(QueueCase{"Full", false, "send failed because channel is full"},
                                           QueueCase{"Closed", true, "send failed because receiver is gone"}),
                         [](const auto& info) { return info.param.name; });

TEST(DealerManagerUpdate, AFullQueueLogsTheUpdateText) {
  testing::support::ScopedCapture capture(Level::Error);
  ManagerSide m;
  auto [handler, side] = actask::task_channel<DealerManager>(1);
  DealerManager manager(handler.clone(), m.api);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(manager.handler().sender.envelope_sender().send(DealerManager::NodeMessage(PartyId{}, vzk_runtime::DealerManagerMessage{}),
                                                                 actask::CallerLocation::current()));
  }
  auto [tx, rx] = platform::oneshot::channel<ScheduleUpdateValue::Response>();
  actask::Reply<ScheduleUpdateValue::Response> reply(std::move(tx), "test", actask::CallerLocation::current());
  auto handled = run_within(m.rt, manager.handle(m.update_request(action_uuid(3), {}), std::move(reply)));
  ASSERT_TRUE(handled && handled->has_value());
  EXPECT_EQ(rx.try_recv()->error().to_string(), "secrets empty");
  EXPECT_EQ(count_messages(capture, Level::Error,
                           "error sending update value initialization error to dealer: send failed because channel is full"),
            1u);
}

// A node's shares for an action with no actor: one error line with the message's display text,
// which never shows the payload.
TEST(DealerManagerRouting, AFailureForSharesLogsTheDisplayTextOnly) {
  testing::support::ScopedCapture capture(Level::Debug);
  ManagerSide m;
  const Uuid id = action_uuid(0x31);
  const std::string marker = "zz-marker-name";
  vzk_runtime::InputTypes inputs;
  inputs.emplace(marker, ClearValue::new_secret_integer(LudraInt(std::int64_t{5})).to_type());
  auto schedule = vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
      m.creds, {id, inputs, vzk_runtime::Permissions::default_for_user(m.user_id()), {}});
  ASSERT_TRUE(schedule);
  auto out = m.nodes[0]->on_message(client_party(),
                                    TransportMessage(vzk_runtime::ComputeManagerMessage::schedule(std::move(*schedule))));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_NE(out.front().second.get_if<TransportMessage::Dealer>(), nullptr);
  run_within(m.rt, m.transport->deliver_to_client(m.parties[0], out.front().second));

  const std::string head = "Failed to process (StoreValue(" + boost::uuids::to_string(id) + ", StateMachine(...))) from " +
                           m.parties[0].to_base58() + ": ";
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Error)) {
      if (e.message.starts_with(head)) return true;
    }
    return false;
  }));
  for (const auto& e : capture->events()) {
    EXPECT_EQ(e.message.find(marker), std::string::npos) << e.message;
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find(marker), std::string::npos) << f.name;
  }
}

// The dealer manager's acceptor takes only the dealer case, the result manager's only the result
// case; anything else is handed back whole for the router.
TEST(DealerManagerRouting, EachAcceptorTakesOnlyItsCase) {
  ManagerSide m;
  auto [dealer, dealer_side] = actask::task_channel<DealerManager>(8);
  auto [result, result_side] = actask::task_channel<client::result::ResultManager>(8);
  auto to_dealer = DealerManager::into_acceptor(dealer.sender.clone());
  auto to_result = client::result::ResultManager::into_acceptor(result.sender.clone());
  using Inbound = DealerManager::Inbound;
  auto offer = [&](auto& acceptor, Inbound message) { return run_within(m.rt, acceptor->accept(std::move(message))); };

  const Inbound dealer_message(m.parties[0], TransportMessage(vzk_runtime::DealerManagerMessage::action(
                                                 action_uuid(1), vzk_runtime::DeleteValuesDealerMessage{})));
  const Inbound result_message(m.parties[0], TransportMessage(vzk_runtime::ResultManagerMessage{}));
  const Inbound compute_message(m.parties[0], TransportMessage(vzk_runtime::ComputeManagerMessage{}));

  auto taken = offer(to_dealer, dealer_message);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->has_value());
  auto refused = offer(to_result, dealer_message);
  ASSERT_TRUE(refused && !refused->has_value());
  ASSERT_NE(refused->error().as_not_matched(), nullptr);
  EXPECT_EQ(seen(refused->error().as_not_matched()->message), seen(dealer_message));

  auto back = offer(to_dealer, result_message);
  ASSERT_TRUE(back && !back->has_value() && back->error().as_not_matched());
  EXPECT_EQ(seen(back->error().as_not_matched()->message), seen(result_message));
  auto result_taken = offer(to_result, result_message);
  ASSERT_TRUE(result_taken && result_taken->has_value());

  for (auto* acceptor : {&to_dealer, &to_result}) {
    auto neither = offer(*acceptor, compute_message);
    ASSERT_TRUE(neither && !neither->has_value() && neither->error().as_not_matched());
    EXPECT_EQ(seen(neither->error().as_not_matched()->message), seen(compute_message));
  }
  EXPECT_TRUE(dealer_side.receiver.try_recv().has_value());
  EXPECT_FALSE(dealer_side.receiver.try_recv().has_value()) << "the dealer manager got one message";
  EXPECT_TRUE(result_side.receiver.try_recv().has_value());
  EXPECT_FALSE(result_side.receiver.try_recv().has_value()) << "the result manager got one message";
}

}  // namespace dealer_manager_queue_test
