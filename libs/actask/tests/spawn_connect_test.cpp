/*
 * Exercises the background loop that takes items from a stream, may transform them, and forwards
 * them to an actor's queue. Sink never runs as a real actor here: drain() pulls envelopes off its
 * queue and dispatches them to its handlers, so a test decides when the destination makes room.
 * The loop owns the stream receiver and the sender it is given, so closing the stream ends the
 * loop, which in turn closes the queue and lets drain() return. Tests of a full destination use a
 * virtual clock, and time there moves only when the test advances it.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actask/spawn_connect.h"
#include "bounded_wait.h"
#include "actask/task_handler.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"

namespace spawn_connect_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::tracing::Level;

// Travels untransformed in most tests; Sink records it as its decimal value.
struct Item {
  int value = 0;
};
struct Text {
  std::string value;
};
// A large item that counts its copies.
struct Big {
  // Atomic because a copy could be made on a runtime thread while the test thread reads the count.
  static inline std::atomic<int> copies{0};
  std::vector<std::uint8_t> bytes;
  // The fixed fill byte lets Sink's handler tell whether the content arrived whole.
  explicit Big(std::size_t n) : bytes(n, 0xab) {}
  // Only copies are counted; the defaulted moves leave the counter alone, so passing the item
  // along by move costs nothing in the test.
  Big(const Big& other) : bytes(other.bytes) { ++copies; }
  Big(Big&&) noexcept = default;
  Big& operator=(const Big& other) {
    bytes = other.bytes;
    ++copies;
    return *this;
  }
  Big& operator=(Big&&) noexcept = default;
};

// The destination actor; the tests read its queue directly.
struct Sink {
  using Error = platform::Error;
  // Records deliveries in handling order, so one comparison checks content, order and loss.
  std::vector<std::string> got;
  Awaitable<actask::HandleResult<Sink>> handle(Item i) {
    got.push_back(std::to_string(i.value));
    co_return actask::HandleResult<Sink>{};
  }
  Awaitable<actask::HandleResult<Sink>> handle(Text t) {
    got.push_back(t.value);
    co_return actask::HandleResult<Sink>{};
  }
  Awaitable<actask::HandleResult<Sink>> handle(Big b) {
    // all_of is true for an empty range, so an item whose bytes were lost would still read as
    // intact; the size in the recorded text is what exposes that case.
    const bool intact = std::all_of(b.bytes.begin(), b.bytes.end(), [](std::uint8_t x) { return x == 0xab; });
    got.push_back("big " + std::to_string(b.bytes.size()) + (intact ? " intact" : " damaged"));
    co_return actask::HandleResult<Sink>{};
  }
};

// Hands every message in the queue to `sink` until the queue ends.
Awaitable<void> drain(platform::queue::Receiver<actask::BoxedEnvelope<Sink>>* rx, Sink* sink) {
  while (auto envelope = co_await rx->recv()) (void)co_await actask::dispatch_envelope(std::move(*envelope), *sink);
}

// Filters by the loop's own log target, so events from other parts of the library do not disturb
// the expected lists.
std::vector<std::string> messages(testing::support::CapturingRecorder& rec, Level level) {
  std::vector<std::string> out;
  for (const auto& e : rec.events(level, actask::rt::kConnectTarget)) out.push_back(e.message);
  return out;
}

TEST(SpawnConnect, ForwardsInOrderThenEndsWhenTheStreamCloses) {
  testing::support::ScopedCapture capture(Level::Debug);
  platform::Runtime rt{2};
  auto [stream_tx, stream_rx] = platform::queue::channel<Item>(16);
  auto [handler, side] = actask::task_channel<Sink>(16);
  // All items are queued and the sender is dropped before the loop starts, so the loop finds a
  // closed stream that still has three items to deliver.
  for (int i : {1, 2, 3}) ASSERT_TRUE(stream_tx.try_send(Item{i}));
  { auto closed = std::move(stream_tx); }
  // Made current around the call below to show that the loop's span does not become its child.
  auto outer = platform::tracing::make_span("caller");
  // The coroutine reads its captures through the lambda object, which lives until the end of this
  // full expression; block_on finishes before that.
  ASSERT_TRUE(platform::block_on(rt, [&]() -> Awaitable<void> {
                platform::tracing::SpanGuard guard(outer);
                // Both ends are moved in. A sender kept by the test would hold the destination
                // queue open and drain() would never end.
                actask::rt::spawn_connect<Item>(std::move(stream_rx), std::move(handler.sender));
                co_return;
              }())
                  .has_value());
  Sink sink;
  ASSERT_TRUE(actask::test::block_on_within(rt, drain(&side.receiver, &sink), "the forwarding loop's end"));
  EXPECT_EQ(sink.got, (std::vector<std::string>{"1", "2", "3"}));

  auto infos = capture->events(Level::Info, actask::rt::kConnectTarget);
  ASSERT_EQ(infos.size(), 2u);
  const std::string start_prefix = "Starting connect-transform loop for task ";
  ASSERT_EQ(infos[0].message.rfind(start_prefix, 0), 0u);
  // The id contains addresses that differ between runs, so it is cut out of the first line and
  // used to check the second line and the span field.
  const std::string id = infos[0].message.substr(start_prefix.size());
  EXPECT_EQ(infos[1].message, "Stopping connect-transform loop for task " + id);
  // rfind with position 0 can match only at the very start, so a result of 0 means "has this
  // prefix".
  EXPECT_EQ(id.rfind("Receiver<0x", 0), 0u) << id;
  EXPECT_NE(id.find("> -> (|Item| -> Item) -> TaskSender<0x"), std::string::npos) << id;
  EXPECT_EQ(messages(capture.recorder(), Level::Debug),
            (std::vector<std::string>{"Received message", "Received message", "Received message"}));
  // The loop's own trace tree: no parent, whatever was current at the call.
  ASSERT_TRUE(infos[0].span);
  EXPECT_EQ(infos[0].span->name, "rt.spawn_connect");
  EXPECT_EQ(infos[0].span->parent, nullptr);
  ASSERT_EQ(infos[0].span->fields.size(), 1u);
  EXPECT_EQ(infos[0].span->fields[0].name, "id");
  EXPECT_EQ(infos[0].span->fields[0].value, id);
}

TEST(SpawnConnect, TransformChangesTheItemTypeAndAClosedStreamForwardsNothing) {
  platform::Runtime rt{2};
  {
    auto [stream_tx, stream_rx] = platform::queue::channel<Item>(16);
    auto [handler, side] = actask::task_channel<Sink>(16);
    ASSERT_TRUE(stream_tx.try_send(Item{7}));
    { auto closed = std::move(stream_tx); }
    platform::block_on(rt, [&]() -> Awaitable<void> {
      // Unlike the shorter call, this names all four types, the last being the transform's output.
      // Item 7 becomes the text "#7" and so reaches Sink's Text handler instead of its Item
      // handler.
      actask::rt::spawn_connect_transform<Item, platform::queue::Receiver<Item>, actask::TaskSender<Sink>, Text>(
          std::move(stream_rx), std::move(handler.sender), [](Item i) { return Text{"#" + std::to_string(i.value)}; });
      co_return;
    }());
    Sink sink;
    ASSERT_TRUE(actask::test::block_on_within(rt, drain(&side.receiver, &sink), "the forwarding loop's end"));
    EXPECT_EQ(sink.got, (std::vector<std::string>{"#7"}));
  }
  {
    testing::support::ScopedCapture capture(Level::Info);
    auto [stream_tx, stream_rx] = platform::queue::channel<Item>(16);
    auto [handler, side] = actask::task_channel<Sink>(16);
    { auto closed = std::move(stream_tx); }
    platform::block_on(rt, [&]() -> Awaitable<void> {
      actask::rt::spawn_connect<Item>(std::move(stream_rx), std::move(handler.sender));
      co_return;
    }());
    Sink sink;
    ASSERT_TRUE(actask::test::block_on_within(rt, drain(&side.receiver, &sink), "the forwarding loop's end"));
    EXPECT_TRUE(sink.got.empty());
    // The start and stop lines are logged even when not a single item passes through.
    EXPECT_EQ(capture->events(Level::Info, actask::rt::kConnectTarget).size(), 2u);
  }
}

TEST(SpawnConnect, AFullDestinationIsWaitedOutAndNothingIsLost) {
  testing::support::ScopedCapture capture(Level::Warn);
  // The retry delay is slept on this clock, so the test controls every retry and needs no real
  // waiting.
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  auto [stream_tx, stream_rx] = platform::queue::channel<Item>(16);
  auto [handler, side] = actask::task_channel<Sink>(0);  // one message fits, then it is full
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(stream_tx.try_send(Item{i}));
  { auto closed = std::move(stream_tx); }
  platform::block_on(rt, [&]() -> Awaitable<void> {
    actask::rt::spawn_connect<Item>(std::move(stream_rx), std::move(handler.sender));
    co_return;
  }());
  // Item 1 fills the queue and item 2 is refused, which sends the loop to sleep.
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the loop waits on the full queue
  EXPECT_EQ(clock->elapsed(), 0s);

  Sink sink;
  // From here the destination is emptied concurrently, but the loop notices the free room only
  // after its sleep has been ended by advancing the clock.
  auto consumer = platform::spawn_on(rt, drain(&side.receiver, &sink));
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Turns the end of the consumer into a std::future that the test thread can poll while it
  // advances the clock. The handle and the promise are passed as parameters because those are kept
  // in the coroutine frame; captures would dangle once the temporary lambda is gone.
  auto watcher = platform::spawn_on(rt, [](platform::JoinHandle<void> c, std::shared_ptr<std::promise<void>> d)
                                             -> Awaitable<void> {
    (void)co_await c.join();
    d->set_value();
  }(std::move(consumer), done));
  // Move virtual time on whenever the loop waits, until the destination has everything.
  ASSERT_TRUE(actask::test::advance_until_ready(*clock, finished, 10s, "delivery of every item",
                                                actask::rt::kConnectRetryDelay));
  EXPECT_EQ(sink.got, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // Warnings about a full queue are expected and allowed; these two texts would mean that the loop
  // gave up or lost an item.
  for (const auto& e : capture->events(Level::Warn, actask::rt::kConnectTarget)) {
    EXPECT_EQ(e.message.find("Stopped task"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("Error forwarding"), std::string::npos) << e.message;
  }
}

// A 16 MiB item waits out a full destination: each refusal hands it back, so it is never copied.
TEST(SpawnConnect, ALargeItemThroughAFullDestinationIsNotCopied) {
  testing::support::ScopedCapture capture(Level::Warn);
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  auto [stream_tx, stream_rx] = platform::queue::channel<Big>(4);
  auto [handler, side] = actask::task_channel<Sink>(0);  // one message fits, then it is full
  // Takes the only slot in advance, so the large item is refused at its very first attempt.
  ASSERT_TRUE(handler.sender.envelope_sender().send(Item{1}, actask::CallerLocation::current()));
  constexpr std::size_t kSize = 16 * 1024 * 1024;
  ASSERT_TRUE(stream_tx.try_send(Big(kSize)));
  { auto closed = std::move(stream_tx); }
  // Reset after the item is in the stream, so only copies made by the forwarding itself are
  // counted.
  Big::copies = 0;
  platform::block_on(rt, [&]() -> Awaitable<void> {
    actask::rt::spawn_connect<Big>(std::move(stream_rx), std::move(handler.sender));
    co_return;
  }());
  // Let the loop be refused a few times before the destination makes room.
  for (int refusals = 0; refusals < 5; ++refusals) {
    // One sleeper means one refusal has just happened. Advancing by exactly the retry delay wakes
    // the loop for the next attempt, and the next round waits until it sleeps again.
    ASSERT_TRUE(clock->wait_for_sleepers(1, 2s)) << "the loop never waited on the full destination";
    clock->advance(actask::rt::kConnectRetryDelay);
  }
  // After five wake-ups the loop is asleep once more, so the large item has been refused six times
  // before the consumer starts.
  ASSERT_TRUE(clock->wait_for_sleepers(1, 2s));
  Sink sink;
  auto consumer = platform::spawn_on(rt, drain(&side.receiver, &sink));
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // As in the test before, parameters keep the handle and the promise alive in the coroutine
  // frame.
  auto watcher = platform::spawn_on(rt, [](platform::JoinHandle<void> c, std::shared_ptr<std::promise<void>> d)
                                             -> Awaitable<void> {
    (void)co_await c.join();
    d->set_value();
  }(std::move(consumer), done));
  ASSERT_TRUE(actask::test::advance_until_ready(*clock, finished, 10s, "delivery of the large item",
                                                actask::rt::kConnectRetryDelay));
  // The size is 16 * 1024 * 1024 = 16777216, so the second entry reads "big 16777216 intact". The
  // filler item comes first because it was queued first.
  EXPECT_EQ(sink.got, (std::vector<std::string>{"1", "big " + std::to_string(kSize) + " intact"}));
  EXPECT_EQ(Big::copies.load(), 0);
  auto warns = messages(capture.recorder(), Level::Warn);
  ASSERT_FALSE(warns.empty());
  EXPECT_NE(warns[0].find("is full, retrying"), std::string::npos) << warns[0];
}

TEST(SpawnConnect, AClosedDestinationEndsTheLoopAndClosesTheStream) {
  testing::support::ScopedCapture capture(Level::Warn);
  platform::Runtime rt{2};
  auto [stream_tx, stream_rx] = platform::queue::channel<Item>(16);
  auto [handler, side] = actask::task_channel<Sink>(16);
  { auto gone = std::move(side.receiver); }
  // The receiver is already gone, so this first item is enough to make the loop fail and end.
  ASSERT_TRUE(stream_tx.try_send(Item{1}));
  platform::block_on(rt, [&]() -> Awaitable<void> {
    actask::rt::spawn_connect<Item>(std::move(stream_rx), std::move(handler.sender));
    co_return;
  }());
  // The stream's closing is polled from the test thread, with a real-time limit so that a loop
  // that never ends fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!stream_tx.is_closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(stream_tx.is_closed());  // the producer learns at once that nobody listens
  EXPECT_FALSE(stream_tx.try_send(Item{2}));
  auto warns = messages(capture.recorder(), Level::Warn);
  // The count is read right after the stream closes, so it relies on the loop logging both
  // warnings before it lets go of its receiver.
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], "Error forwarding Queue Message to Sender: send failed because receiver is gone");
  // Only the start and the reason are compared, because the id between them contains addresses.
  EXPECT_EQ(warns[1].rfind("Stopped task Receiver<0x", 0), 0u) << warns[1];
  EXPECT_NE(warns[1].find("because of Error: send failed because receiver is gone"), std::string::npos) << warns[1];
}

}  // namespace spawn_connect_test
