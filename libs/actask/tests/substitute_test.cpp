#include "actask/substitute.h"

#include <memory>
#include <typeindex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "life_actor.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace substitute_test {

auto& recording = testing::support::install_recording_metrics();

using actask::MockTaskBuilder;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

struct Note {
  int value = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
struct Label {
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Ask {
  using Response = std::string;
  std::string question;
  friend bool operator==(const Ask&, const Ask&) = default;
};
struct Count {
  using Response = int;
  friend bool operator==(const Count&, const Count&) = default;
};
struct Unanswered {
  using Response = int;
  friend bool operator==(const Unanswered&, const Unanswered&) = default;
};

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

// A responder with its own state: answers 1, 2, 3, ...
class Counter final : public actask::ResponderFor<Count> {
 public:
  int respond(const Count&) override { return ++count_; }

 private:
  int count_ = 0;
};

MockTaskBuilder builder() {
  return MockTaskBuilder{}
      .respond_with<Ask>([](const Ask& a) { return "answer to " + a.question; })
      .responder<Count>(std::make_unique<Counter>());
}

template <class M>
std::vector<M> read(Runtime& rt, const actask::MockTaskHandler& handler) {
  auto got = platform::block_on(rt, handler.messages<M>());
  EXPECT_TRUE(got.has_value() && got->has_value());
  if (!got.has_value() || !got->has_value()) return {};
  return std::move(**got);
}

template <class M>
void send(Runtime& rt, actask::TaskSender<actask::MockReceiverTask>& sender, M message) {
  auto sent = platform::block_on(rt, sender.send(std::move(message)));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
}

template <class M>
platform::Result<actask::response_t<M>, actask::RequestError> ask(Runtime& rt,
                                                                  actask::TaskSender<actask::MockReceiverTask>& sender,
                                                                  M message) {
  auto answered = platform::block_on(rt, sender.send_and_receive(std::move(message)));
  EXPECT_TRUE(answered.has_value());
  if (!answered.has_value()) return platform::fail(actask::RequestError::dropped_reply());
  return std::move(*answered);
}

void stop_both(Runtime& rt, actask::MockTaskHandler& handler) {
  ASSERT_TRUE(handler.receiver.stop().has_value());
  ASSERT_TRUE(handler.mock.stop().has_value());
  life_test::wait_end(rt, handler.receiver);
  life_test::wait_end(rt, handler.mock);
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

TEST(Substitute, RequestWithoutResponderEndsTheReceiverWithInvalidMessage) {
  testing::support::ScopedCapture capture(Level::Warn);
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  auto answer = ask(rt, sender, Unanswered{});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().send_error(), nullptr);
  EXPECT_EQ(answer.error().to_string(), "Reply channel was dropped");
  life_test::wait_end(rt, handler.receiver);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Error);

  bool reported = false;
  for (const auto& event : capture->events(Level::Warn)) {
    if (event.message.find("invalid message type: expected TypeId(substitute_test::Unanswered)") !=
        std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  // The failed request is still in the record, and the recording actor lives on.
  EXPECT_EQ(read<Unanswered>(rt, handler).size(), 1u);
  EXPECT_EQ(handler.mock.status_handler.status(), TaskStatus::Started);
  // The dead receiver's queue is closed: later sends fail at once.
  auto late = platform::block_on(rt, sender.send(Note{9}));
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
  ASSERT_TRUE(handler.mock.stop().has_value());
  life_test::wait_end(rt, handler.mock);
}

TEST(Substitute, StoppingThroughTheHandlesEndsBothActors) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = MockTaskBuilder{}.spawn();
  // The test's own sender keeps the receiver's queue open; the stop still ends it.
  auto sender = handler.sender();
  send(rt, sender, Note{1});
  stop_both(rt, handler);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Stopped);
  EXPECT_EQ(handler.mock.status_handler.status(), TaskStatus::Stopped);
  auto late = platform::block_on(rt, sender.send(Note{2}));
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
}

TEST(Substitute, BothActorsRunInTheCommonLoopUnderTheirPlainTypeNames) {
  const metrics::Labels receiver_label{{"task_type", "MockReceiverTask"}};
  const metrics::Labels mock_label{{"task_type", "MockTask"}};
  Runtime rt(2);
  auto enter = rt.enter();
  const auto receiver_active = recording.gauge("active_tasks_total", receiver_label);
  const auto mock_active = recording.gauge("active_tasks_total", mock_label);
  const auto received = recording.counter("task_messages_received_total", receiver_label);
  {
    auto handler = builder().spawn();
    auto sender = handler.sender();
    send(rt, sender, Note{1});
    send(rt, sender, Note{2});
    ASSERT_TRUE(ask(rt, sender, Ask{"x"}).has_value());
    EXPECT_EQ(read<Note>(rt, handler).size(), 2u);
    EXPECT_EQ(recording.counter("task_messages_received_total", receiver_label), received + 3);
    EXPECT_EQ(recording.gauge("active_tasks_total", receiver_label), receiver_active + 1);
    EXPECT_EQ(recording.gauge("active_tasks_total", mock_label), mock_active + 1);
    stop_both(rt, handler);
  }
  EXPECT_EQ(recording.gauge("active_tasks_total", receiver_label), receiver_active);
  EXPECT_EQ(recording.gauge("active_tasks_total", mock_label), mock_active);
}

}  // namespace substitute_test
