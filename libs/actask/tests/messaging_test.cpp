/*
 * Follows messages from a TaskSender through the queue to an actor's handler, with no runner in
 * between. Tests create both sides with task_channel, send on one, and drain the other by hand
 * with try_recv, run_messages or dispatch_envelope, so a handler runs only when the test asks for
 * it. Static assertions fix which message types an actor accepts. The rest pins down queue
 * capacities, what happens once one side is released, who owns a message that was refused or never
 * sent, and which span and event go with a delivery.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>


#include "actask/catalogue.h"
#include "actask/channel.h"
#include "actask/task_handler.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "test_actors.h"
#include "testing/capturing_recorder.h"

namespace messaging_test {

using namespace actask_test;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

// Sending a message type that the actor has no handler for does not compile.
template <class S, class M>
concept CanSend = requires(S& s, M m) { s.send(std::move(m)); };
static_assert(actask::Handles<Actor, Ping>);
static_assert(!actask::Handles<Actor, Unhandled>);
static_assert(CanSend<actask::TaskSender<Actor>, Ping>);
// The requires-expression gives false only if send rejects the type in its declaration; an error
// raised inside its body would break the build instead.
static_assert(!CanSend<actask::TaskSender<Actor>, Unhandled>);
static_assert(!CanSend<actask::TaskSender<Actor>, Ask>);  // a request is not a one-way message
static_assert(actask::conforms<Actor, actask::OneWay<Ping, Fail, Tracked>, actask::Requests<Ask, Keep, Drop>,
                               actask::RetriedRequests<Transmit>>);
// One type without a handler fails the whole list, even though Ping is handled.
static_assert(!actask::conforms<Actor, actask::OneWay<Ping, Unhandled>>);
static_assert(actask::channel::Sender<actask::TaskSender<Actor>, Ping>);
// The concept also fits a plain platform queue, so it isn't tied to actors.
static_assert(actask::channel::Receiver<platform::queue::Receiver<int>, int>);

TEST(TaskChannel, NewHandleReadsCreatedAndStopQueueHolds101PerHandle) {
  auto [handle, actor_side] = actask::task_channel<Actor>(actask::kOperationActorCapacity);
  EXPECT_EQ(handle.status_handler.status(), TaskStatus::Created);
  // The 101 places are 100 shared ones plus one that belongs to this handle.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(handle.stop()) << "stop " << i;
  auto refused = handle.stop();
  ASSERT_FALSE(refused);
  // A refused stop carries no reason. A full queue here and a vanished actor in the next test look
  // the same to the caller, whereas a refused message send says why.
  EXPECT_TRUE(refused.error().is_empty());
  EXPECT_EQ(refused.error().to_string(), "empty");
  auto second = handle.clone();
  EXPECT_TRUE(second.stop());  // its own place beyond the shared capacity
  EXPECT_FALSE(second.stop());
  // Each accepted stop is one signal for the actor.
  int signals = 0;
  while (actor_side.stop_receiver.try_recv()) ++signals;
  // 101 from the first handle and 1 from its clone; the two refused stops left nothing behind.
  EXPECT_EQ(signals, 102);
}

TEST(TaskChannel, AfterTheActorSideIsGoneStopAndSendFail) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  // Cloned while the actor side still exists, to show that handles made earlier notice its loss
  // too.
  auto clone = handle.clone();
  { auto gone = std::move(actor_side); }
  EXPECT_TRUE(handle.stop().error().is_empty());
  EXPECT_TRUE(clone.stop().error().is_empty());
  auto sent = platform::block_on(rt, handle.sender.send(Ping{1}));
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().to_string(), "send failed because receiver is gone");
  EXPECT_FALSE(sent->error().is_empty());
}

TEST(TaskChannel, ReleasingEveryHandleClosesTheStopQueueButNotTheMessageQueue) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  // A sender on its own keeps the message queue open but has no share in the stop queue.
  auto sender = handle.sender.clone();
  { auto gone = std::move(handle); }
  // An empty result means that the queue is closed and drained; with a stop sender left, recv
  // would wait instead.
  EXPECT_EQ(platform::block_on(rt, actor_side.stop_receiver.recv()).value(), std::nullopt);
  auto sent = platform::block_on(rt, sender.send(Ping{3}));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  EXPECT_FALSE(actor_side.receiver.senders_gone());
}

TEST(TaskSenderTest, QueueOfTenTakesElevenThroughOneSenderAndRefusedMessagesAreDestroyed) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  // Each Tracked message holds a copy of this pointer, so use_count tells how many messages are
  // still alive.
  auto token = std::make_shared<int>(0);
  auto send_until_refused = [](actask::TaskSender<Actor>* s, std::shared_ptr<int> t) -> Awaitable<std::string> {
    int accepted = 0;
    std::string refusal;
    for (;;) {
      // A named message: g++ 12 destroys a braced temporary inside a co_await expression twice.
      Tracked message{t};
      auto r = co_await s->send(std::move(message));
      if (!r) {
        refusal = r.error().to_string();
        break;
      }
      ++accepted;
    }
    co_return std::to_string(accepted) + " then " + refusal;
  };
  auto result = platform::block_on(rt, send_until_refused(&handle.sender, token));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "11 then send failed because channel is full");
  // One reference is the test's own and eleven sit in the queue; the coroutine's parameter copy
  // went with its frame.
  EXPECT_EQ(token.use_count(), 1 + 11);  // the twelfth message is gone already
  // After the actor takes one, the same sender succeeds again.
  Actor actor;
  ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
  auto again = platform::block_on(rt, handle.sender.send(Tracked{token}));
  EXPECT_TRUE(again.value().has_value());
}

TEST(TaskSenderTest, AnUnrunSendQueuesNothing) {
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  auto token = std::make_shared<int>(0);
  { auto op = handle.sender.send(Tracked{token}); }
  // The message lived inside the operation that was never awaited and was destroyed with it, so it
  // didn't reach the queue.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(actor_side.receiver.try_recv().has_value());
}

TEST(Dispatch, HandlerRunsInTheSendersSpanAndTheReceiveEventNamesBothEnds) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  Actor actor;
  auto span = platform::tracing::make_span("caller");
  std::string send_line;
  {
    testing::support::ScopedCapture capture(Level::Debug);
    auto sent = platform::block_on(rt, [](actask::TaskSender<Actor>& s, platform::tracing::SpanRef sp,
                                          std::string& line) -> Awaitable<bool> {
      platform::tracing::SpanGuard in_caller(sp);  // the send completes without suspending
      // The send must stay on the very next line: the location check below looks for this number,
      // so a line added in between makes the test fail.
      line = std::to_string(__LINE__ + 1);
      auto r = co_await s.send(Ping{7});
      co_return r.has_value();
    }(handle.sender, span, send_line));
    ASSERT_TRUE(sent.value());
    auto failures = platform::block_on(rt, run_messages(actor_side, actor, 1));
    ASSERT_TRUE(failures.has_value() && failures->empty());
    ASSERT_EQ(actor.seen->spans.size(), 1u);
    EXPECT_EQ(actor.seen->spans[0], span);
    auto received = capture->events(Level::Debug, "actask::task_sender");
    ASSERT_EQ(received.size(), 1u);
    const std::string& text = received[0].message;
    EXPECT_TRUE(text.starts_with("Receiving message Ping<0x")) << text;
    // The colons on both sides make the line number match in full, so 93 can't pass for 938; the
    // column after it is left open.
    EXPECT_NE(text.find("messaging_test.cpp:" + send_line + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(", in task Actor<0x"), std::string::npos) << text;
    EXPECT_NE(received[0].span, span);  // the receive event belongs to the runner, not the sender
    auto handled = capture->events(Level::Info, "test::actor");
    ASSERT_EQ(handled.size(), 1u);
    // An event recorded by the handler lands in the sender's span, unlike the receive event just
    // above.
    EXPECT_EQ(handled[0].span, span);
  }
  {
    // At Info the receive event isn't recorded, yet the message must be handled as before.
    testing::support::ScopedCapture capture(Level::Info);
    ASSERT_TRUE(platform::block_on(rt, handle.sender.send(Ping{8})).value().has_value());
    ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
    // The same actor served the first block, so its record still begins with 7.
    EXPECT_EQ(actor.seen->pings, (std::vector<int>{7, 8}));
    EXPECT_EQ(actor.seen->spans.back(), nullptr);  // sent with no span current
    EXPECT_TRUE(capture->events(Level::Debug).empty());
  }
}

TEST(Dispatch, HandlerErrorsComeBackUnchangedWithTheMessageName) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  Actor actor;
  ASSERT_TRUE(platform::block_on(rt, handle.sender.send(Fail{})).value().has_value());
  auto failures = platform::block_on(rt, run_messages(actor_side, actor, 1));
  ASSERT_TRUE(failures.has_value());
  // The failure gives the qualified type name, while the receive event uses the short one, as in
  // Ping.
  EXPECT_EQ(*failures, (std::vector<std::string>{"actask_test::Fail: handler failed"}));
}

TEST(Dispatch, AnEnvelopeDroppedBeforeItsFirstRunNeverCallsTheHandler) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  Actor actor;
  ASSERT_TRUE(platform::block_on(rt, handle.sender.send(Ping{1})).value().has_value());
  // Taken out by hand so that the envelope can be dropped after it left the queue but before its
  // handler starts.
  auto envelope = actor_side.receiver.try_recv();
  ASSERT_TRUE(envelope.has_value());
  { auto op = actask::dispatch_envelope(std::move(*envelope), actor); }
  // Dispatching does nothing until awaited; dropping the operation discards the envelope and the
  // message in it.
  EXPECT_TRUE(actor.seen->pings.empty());
}

}  // namespace messaging_test
