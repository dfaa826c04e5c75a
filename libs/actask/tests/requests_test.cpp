/*
 * Tests requests and their replies, with the test itself deciding when the actor works. A request
 * is queued from a spawned task or through block_on, run_messages then handles a given number of
 * queued messages, and joining the request yields its answer or error. The actor's shared `seen`
 * record brings back what the handlers met: spans, kept replies and retry counts. The cases go
 * from plain answers through dropped, refused and abandoned requests to retried ones, whose delays
 * pass on a virtual clock.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_wait.h"

#include "actask/catalogue.h"
#include "actask/task_handler.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "test_actors.h"
#include "testing/capturing_recorder.h"

namespace requests_test {

using namespace std::chrono_literals;
using namespace actask_test;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

TEST(Requests, AnswerArrivesAndRunsInTheRequestersSpan) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  Actor actor;
  auto span = platform::tracing::make_span("requester");
  // Sender and span are passed as parameters because a coroutine keeps its parameters in its
  // frame. Captures would live in the temporary lambda, which is gone before the task finishes.
  auto request = platform::spawn_on(rt, [](actask::TaskSender<Actor> s, platform::tracing::SpanRef sp)
                                            -> Awaitable<platform::Result<std::string, actask::RequestError>> {
    auto op = [&] {
      platform::tracing::SpanGuard g(sp);
      return s.send_and_receive(Ask{"life"});
    };
    // The span must be current when the request is queued, which happens on the operation's first run.
    platform::tracing::SpanGuard g(sp);
    auto r = co_await op();
    co_return r;
  }(handle.sender.clone(), span));
  // Blocks until one message has been handled, so it also waits for the spawned task to queue its
  // request.
  ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
  auto answer = platform::block_on(rt, request.join());
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_EQ(**answer, "answer to life");
  ASSERT_EQ(actor.seen->spans.size(), 1u);
  // The handler must have run under the very span that was current when the request was made.
  EXPECT_EQ(actor.seen->spans[0], span);
}

TEST(Requests, ReplyAnsweredLaterReachesItsOwnRequester) {
  Runtime rt(2);
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  Actor actor;
  auto first = platform::spawn_on(rt, handle.sender.clone().send_and_receive(Keep{}));
  // Each request gets its own sender clone, as concurrent requesters do.
  auto s2 = handle.sender.clone();
  // The first request is handled before the second is spawned, so kept[0] is sure to belong to
  // `first` and kept[1] to `second`.
  ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
  auto second = platform::spawn_on(rt, s2.send_and_receive(Keep{}));
  ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
  ASSERT_EQ(actor.seen->kept.size(), 2u);
  EXPECT_EQ(actor.seen->kept[0].answered_by(), std::optional<std::string>(actask::id(actor)));
  // Answering backwards exposes a mix-up: if replies were matched by order of arrival, `first`
  // would receive 2 instead of 1.
  std::move(actor.seen->kept[1]).send(2);  // reverse order
  std::move(actor.seen->kept[0]).send(1);
  EXPECT_EQ(platform::block_on(rt, first.join()).value().value().value(), 1);
  EXPECT_EQ(platform::block_on(rt, second.join()).value().value().value(), 2);
}

TEST(Requests, DroppedReplyFullQueueAndLateAnswer) {
  Runtime rt(2);
  testing::support::ScopedCapture capture(Level::Debug);
  {  // handler fails without answering
    auto [handle, actor_side] = actask::task_channel<Actor>(10);
    Actor actor;
    auto request = platform::spawn_on(rt, handle.sender.clone().send_and_receive(Drop{}));
    auto failures = platform::block_on(rt, run_messages(actor_side, actor, 1));
    // The handler's own failure shows up in the actor's list; the requester learns just that its
    // reply was dropped.
    EXPECT_EQ(failures.value(), (std::vector<std::string>{"actask_test::Drop: gave up"}));
    auto r = platform::block_on(rt, request.join()).value().value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Reply channel was dropped");
    // No send error here: the message was queued and handled, and the request failed later.
    EXPECT_EQ(r.error().send_error(), nullptr);
    auto errors = capture->events(Level::Error, "actask::task_sender");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with("Reply not sent, called from ")) << errors[0].message;
    // The logged location is that of the requester in this file, not a place inside the library.
    EXPECT_NE(errors[0].message.find("requests_test.cpp:"), std::string::npos) << errors[0].message;
  }
  // Each block counts its events from zero, so what the block before it logged has to go.
  capture->clear();
  {  // the queue is full: the SendError stays retrievable
    auto [handle, actor_side] = actask::task_channel<Actor>(0);
    // A capacity of 0 still lets this sender queue one message: Ping is accepted and fills the
    // queue, and the Ask after it is refused.
    ASSERT_TRUE(platform::block_on(rt, handle.sender.send(Ping{})).value().has_value());
    auto r = platform::block_on(rt, handle.sender.send_and_receive(Ask{"?"})).value();
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().send_error(), nullptr);
    EXPECT_FALSE(r.error().send_error()->is_empty());
    EXPECT_EQ(r.error().to_string(), "send failed because channel is full");
    // Converting to the general error type keeps the text.
    EXPECT_EQ(r.error().into_error().to_string(), "send failed because channel is full");
    EXPECT_EQ(capture->events(Level::Error).size(), 1u);  // the destroyed slot reports
  }
  capture->clear();
  {  // the actor ends with the request still queued
    auto [handle, actor_side] = actask::task_channel<Actor>(10);
    auto request = platform::spawn_on(rt, handle.sender.clone().send_and_receive(Ask{"?"}));
    // The request is queued from a worker thread, so the queue may be empty at first and is
    // polled. Destroying the message destroys its reply too, which the requester sees as a dropped
    // channel.
    while (!actor_side.receiver.senders_gone() && capture->events().empty()) {
      auto queued = actor_side.receiver.try_recv();
      if (queued) {
        queued.reset();  // destroyed undispatched
        break;
      }
      std::this_thread::yield();
    }
    auto r = platform::block_on(rt, request.join()).value().value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Reply channel was dropped");
  }
  capture->clear();
  {  // the requester gave up before the answer
    auto [handle, actor_side] = actask::task_channel<Actor>(10);
    Actor actor;
    auto request = platform::spawn_on(rt, handle.sender.clone().send_and_receive(Keep{}));
    // The Keep must be handled before the abort, so that the actor already holds the reply when
    // the requester goes away.
    ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
    request.abort();
    // An abort does not take effect at once. Joining makes sure that the task and its receiving
    // end are gone, so the send below must fail.
    EXPECT_FALSE(platform::block_on(rt, request.join()).value().has_value());
    std::move(actor.seen->kept[0]).send(5);
    auto errors = capture->events(Level::Error, "actask::task_sender");
    ASSERT_EQ(errors.size(), 1u);
    const std::string& text = errors[0].message;
    // Ids contain addresses that change from run to run, so the fixed parts of the text are
    // checked piece by piece.
    EXPECT_TRUE(text.starts_with("Error replying message Keep<0x")) << text;
    EXPECT_NE(text.find(" answered from Task : Some(\"Actor<0x"), std::string::npos) << text;
    EXPECT_NE(text.find("\") Return msg: int<0x"), std::string::npos) << text;
  }
}

TEST(RetriedRequests, AlwaysRetriedRequestIsHandledTwentyTimesOverThirtyFourSeconds) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  testing::support::ScopedCapture capture(Level::Info);
  auto [handle, actor_side] = actask::task_channel<Actor>(actask::kLongLivedActorCapacity);
  Actor actor;
  // Gives the actor a sender into its own queue, through which a message can be put back for
  // another try.
  actor.self = handle.sender.clone();
  auto seen = actor.seen;
  // Twenty is the number of attempts expected; the loop task handles them while this thread moves
  // the clock.
  auto loop = platform::spawn_on(rt, run_messages(actor_side, actor, 20));
  auto request = platform::spawn_on(rt, handle.sender.clone().send_and_receive_retry(Transmit{"payload"}));
  // Move virtual time to each retry's deadline as soon as its timer waits.
  auto done = std::make_shared<std::promise<void>>();
  // Turns the end of the request into a std::future that this thread can poll while it advances
  // time. The request is taken by reference, so `request` must outlive the watcher.
  auto watcher = platform::spawn_on(rt, [](platform::JoinHandle<platform::Result<std::string, actask::RequestError>>& r,
                                           std::shared_ptr<std::promise<void>> d)
                                            -> Awaitable<platform::Result<std::string, actask::RequestError>> {
    auto v = co_await r.join();
    d->set_value();
    co_return v.value();
  }(request, done));
  auto finished = done->get_future();
  // Twenty attempts take 34.2 s; much more means attempts beyond the bound or a lost delay.
  if (!actask::test::advance_until_ready(*clock, finished, 60s, "the retried request's final answer")) {
    loop.abort();
    FAIL();
  }
  // `done` is set just before the watcher returns, so little is left to wait for; the limit keeps
  // a hang from blocking the test.
  auto bounded = actask::test::block_on_within(rt, watcher.join(), "the retried request's answer");
  ASSERT_TRUE(bounded.has_value());
  auto answer = bounded->value();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "failed to send message");
  // The first attempt carries 0 and each retry one more, so twenty attempts give 0 to 19.
  std::vector<std::uint64_t> expected_counts;
  for (std::uint64_t i = 0; i < 20; ++i) expected_counts.push_back(i);
  EXPECT_EQ(seen->retry_counts, expected_counts);
  EXPECT_EQ(seen->all_retries_failed, 1);
  // The clock moves by the test's advances and not by real time, so the total can be checked to
  // the millisecond and any changed delay shows.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock->elapsed()).count(), 34200);
  auto infos = capture->events(Level::Info, "actask::task_sender");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].message.starts_with("All retries failed in task Actor<0x")) << infos[0].message;
  EXPECT_NE(infos[0].message.find("for message Transmit<0x"), std::string::npos);
  // A put-back that is refused logs a warning, as the next test shows; here each one was accepted.
  EXPECT_TRUE(capture->events(Level::Warn).empty());
  loop.abort();
}

TEST(RetriedRequests, PutBackWithACountAtTheBoundGoesStraightToFailure) {
  Runtime rt(2);
  testing::support::ScopedCapture capture(Level::Warn);
  // The last count in a normal series is 19, so 20 is the first value at the bound. The largest
  // 64-bit value would wrap to 0 if it were incremented before the comparison, and the retries
  // would start over.
  for (std::uint64_t count : {std::uint64_t{20}, std::numeric_limits<std::uint64_t>::max()}) {
    auto [handle, actor_side] = actask::task_channel<Actor>(10);
    Actor actor;
    actor.self = handle.sender.clone();
    // Builds the reply by hand, so the retry count can be chosen freely and the answer read from
    // `rx` without a requester.
    auto [tx, rx] = platform::oneshot::channel<std::string>();
    actask::Reply<std::string> reply(std::move(tx), "Transmit<0x1>", std::source_location::current());
    ASSERT_TRUE(handle.sender.send_and_receive_reply_retry_set(Transmit{"p"}, std::move(reply), count));
    ASSERT_TRUE(platform::block_on(rt, run_messages(actor_side, actor, 1)).has_value());
    // One handling with the count as given: nothing was added to it and the message was not queued
    // again.
    EXPECT_EQ(actor.seen->retry_counts, (std::vector<std::uint64_t>{count}));
    EXPECT_EQ(actor.seen->all_retries_failed, 1);
    EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::optional<std::string>("failed to send message"));
  }
  // A refused put-back is logged with the caller's location and reported.
  auto [handle, actor_side] = actask::task_channel<Actor>(10);
  { auto gone = std::move(actor_side); }
  auto [tx, rx] = platform::oneshot::channel<std::string>();
  actask::Reply<std::string> reply(std::move(tx), "Transmit<0x1>", std::source_location::current());
  // The actor's side was moved into a variable that has already gone out of scope, so no receiver
  // is left and the put-back returns false.
  EXPECT_FALSE(handle.sender.send_and_receive_reply_retry_set(Transmit{"p"}, std::move(reply), 3));
  auto warns = capture->events(Level::Warn, "actask::task_sender");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].message.starts_with("Error Sending message from ")) << warns[0].message;
  EXPECT_TRUE(warns[0].message.ends_with(": send failed because receiver is gone")) << warns[0].message;
}

}  // namespace requests_test
