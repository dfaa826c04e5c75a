#include <memory>
#include <typeindex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "substitute_support.h"
#include "testing/capturing_recorder.h"

namespace substitute_test {

// An answer that notes whether it was handed over while its request was not yet recorded.
struct Witness;
struct Probe {
  using Response = Witness;
};
struct Witness {
  explicit Witness(std::shared_ptr<actask::SharedRecord> r) : record(std::move(r)) {}
  Witness(Witness&& other) noexcept;
  Witness& operator=(Witness&& other) noexcept;
  std::shared_ptr<actask::SharedRecord> record;
  bool handed_over_unrecorded = false;
};
Witness::Witness(Witness&& other) noexcept
    : record(std::move(other.record)),
      handed_over_unrecorded(other.handed_over_unrecorded || (record && record->read<Probe>().empty())) {}
Witness& Witness::operator=(Witness&& other) noexcept {
  record = std::move(other.record);
  handed_over_unrecorded = other.handed_over_unrecorded || (record && record->read<Probe>().empty());
  return *this;
}

TEST(Substitute, MessagesAreRecordedPerTypeInArrivalOrder) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  send(rt, sender, Note{1});
  send(rt, sender, Label{"a"});
  send(rt, sender, Note{2});
  send(rt, sender, Label{"b"});
  send(rt, sender, Note{3});
  // The queue is in order: once this answer is back, everything sent before is recorded.
  auto answer = ask(rt, sender, Ask{"x"});
  ASSERT_TRUE(answer.has_value());

  EXPECT_EQ(read<Note>(rt, handler), (std::vector<Note>{{1}, {2}, {3}}));
  EXPECT_EQ(read<Label>(rt, handler), (std::vector<Label>{{"a"}, {"b"}}));
  EXPECT_EQ(read<Ask>(rt, handler), (std::vector<Ask>{{"x"}}));
  EXPECT_TRUE(read<Count>(rt, handler).empty());
  // Reading copies; the record stays.
  EXPECT_EQ(read<Note>(rt, handler).size(), 3u);
  stop_both(rt, handler);
}

TEST(Substitute, RequestsGetTheirRespondersAnswers) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  auto first = ask(rt, sender, Ask{"life"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "answer to life");
  // The stateful responder keeps its state between requests, so it is one object kept by the actor.
  for (int expected : {1, 2, 3}) {
    auto counted = ask(rt, sender, Count{});
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, expected);
  }
  EXPECT_EQ(read<Count>(rt, handler).size(), 3u);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Started);
  stop_both(rt, handler);
}

// Whoever holds the answer to a request finds the request recorded: the receiver records it
// before the answer leaves. The answer looks at the record the moment it is handed over.
TEST(Substitute, ARequestIsRecordedBeforeItsAnswerIsSent) {
  Runtime rt(2);
  auto record = std::make_shared<actask::SharedRecord>();
  auto respond = [record](const Probe&) { return Witness(record); };
  actask::Responders responders;
  responders[std::type_index(typeid(Probe))] =
      std::make_unique<actask::FunctionResponder<Probe, decltype(respond)>>(respond);
  auto [handler, side] = actask::task_channel<actask::MockReceiverTask>(4);
  actask::MockReceiverTask receiver{std::move(responders), record, handler.sender.clone()};
  auto [tx, rx] = platform::oneshot::channel<Witness>();
  actask::Reply<Witness> reply(std::move(tx), "Probe", actask::CallerLocation::current());

  auto handled = platform::block_on(rt, receiver.handle(Probe{}, std::move(reply)));
  ASSERT_TRUE(handled.has_value() && handled->has_value());
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->handed_over_unrecorded);
  EXPECT_EQ(record->read<Probe>().size(), 1u);
}

TEST(Substitute, InvalidMessageNamesTheExpectedType) {
  const actask::InvalidMessage e{actask::TypeIdentity::of<Unanswered>()};
  EXPECT_EQ(actask::to_string(e), "invalid message type: expected TypeId(substitute_test::Unanswered)");
  EXPECT_EQ(e.expected, actask::TypeIdentity::of<Unanswered>());
  EXPECT_FALSE(e.expected == actask::TypeIdentity::of<Count>());
}

}  // namespace substitute_test
