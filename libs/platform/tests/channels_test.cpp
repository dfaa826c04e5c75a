#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notifier.h"
#include "platform/oneshot.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/watch.h"

namespace channels_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Runtime;
namespace queue = platform::queue;

// Fills a queue through the given producer ends in turn until each is refused; returns how many
// items were accepted and the text of the last refusal.
std::pair<int, std::string> fill(std::vector<queue::Sender<int>>& senders) {
  int accepted = 0;
  std::string refusal;
  for (auto& s : senders) {
    for (;;) {
      auto r = s.try_send(accepted);
      if (!r) {
        refusal = std::string(r.error().to_string());
        EXPECT_EQ(r.error().item, accepted);  // the refused item comes back
        break;
      }
      ++accepted;
    }
  }
  return {accepted, refusal};
}

TEST(Queue, CapacityIsSharedAndEachProducerEndMayPlaceOneMore) {
  struct Case {
    std::size_t capacity;
    std::size_t producer_ends;
    int accepted;
  };
  for (const Case& c : {Case{10, 1, 11}, Case{10, 2, 12}, Case{0, 1, 1}, Case{3, 3, 6}}) {
    auto [tx, rx] = queue::channel<int>(c.capacity);
    std::vector<queue::Sender<int>> senders{tx};
    for (std::size_t i = 1; i < c.producer_ends; ++i) senders.push_back(tx.clone());
    auto [accepted, refusal] = fill(senders);
    EXPECT_EQ(accepted, c.accepted) << "capacity " << c.capacity << ", ends " << c.producer_ends;
    EXPECT_EQ(refusal, "send failed because channel is full");
  }
}

TEST(Queue, TakingAnItemLetsTheLongestHeldBackProducerEndGo) {
  auto [a, rx] = queue::channel<int>(1);
  auto b = a.clone();
  ASSERT_TRUE(a.try_send(1));
  ASSERT_TRUE(a.try_send(2));  // a is held back now
  ASSERT_TRUE(b.try_send(3));  // b too
  EXPECT_FALSE(a.try_send(4));
  EXPECT_FALSE(b.try_send(4));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_TRUE(a.try_send(5));   // a was held back first
  EXPECT_FALSE(b.try_send(6));  // still held back
  EXPECT_EQ(rx.try_recv(), std::optional<int>(2));
  EXPECT_TRUE(b.try_send(7));
}

TEST(Queue, QueuedItemsOutliveTheLastSenderThenTheQueueEnds) {
  Runtime rt(2);
  auto [tx, rx] = queue::channel<int>(10);
  auto tx2 = tx.clone();
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx2.try_send(2));
  tx = {};
  tx2 = {};
  auto got = platform::block_on(rt, [](queue::Receiver<int>& r) -> Awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    for (int i = 0; i < 4; ++i) out.push_back(co_await r.recv());
    co_return out;
  }(rx));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::optional<int>>{1, 2, std::nullopt, std::nullopt}));
}

TEST(Queue, DroppedReceiverRefusesSendsAsClosedAndReleasesQueuedItems) {
  auto tracked = std::make_shared<int>(0);
  auto [tx, rx] = queue::channel<std::shared_ptr<int>>(4);
  ASSERT_TRUE(tx.try_send(tracked));
  EXPECT_EQ(tracked.use_count(), 2);
  rx = {};
  EXPECT_EQ(tracked.use_count(), 1);
  auto r = tx.try_send(tracked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, queue::SendFailure::Closed);
  EXPECT_EQ(r.error().to_string(), "send failed because receiver is gone");
  EXPECT_EQ(r.error().item, tracked);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Queue, PendingReceiveWakesOnSendAndOnLastSenderGone) {
  Runtime rt(2);
  auto [tx, rx] = queue::channel<int>(4);
  auto h = platform::spawn_on(rt, [](queue::Receiver<int>& r) -> Awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    out.push_back(co_await r.recv());
    out.push_back(co_await r.recv());
    co_return out;
  }(rx));
  ASSERT_TRUE(tx.try_send(9));
  tx = {};
  auto got = platform::block_on(rt, h.join());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, (std::vector<std::optional<int>>{9, std::nullopt}));
}

// The consumer parks whenever it drains the queue and must be woken by whichever producer comes
// next, from any thread: a lost wake-up leaves it parked with items queued.
TEST(Queue, ParkingReceiverGetsEveryItemFromProducerThreads) {
  auto rt = std::make_shared<Runtime>(2);  // shared with the waiting thread, which may outlive a failure
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [tx, rx] = queue::channel<int>(kProducers * kEach);
  auto h = platform::spawn_on(*rt, [](queue::Receiver<int> r) -> Awaitable<long long> {
    long long sum = 0;
    while (auto v = co_await r.recv()) sum += *v;
    co_return sum;
  }(std::move(rx)));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([s = tx.clone(), p]() mutable {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(s.try_send(p * kEach + i));
        if (i % 64 == 0) std::this_thread::yield();  // let the consumer drain and park
      }
    });
  }
  tx = {};
  for (auto& t : producers) t.join();
  auto done = std::make_shared<std::promise<std::optional<long long>>>();
  auto result = done->get_future();
  std::thread([rt, done, h = std::move(h)]() mutable {
    auto r = platform::block_on(*rt, h.join());
    done->set_value(r && *r ? std::optional<long long>(**r) : std::nullopt);
  }).detach();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the consumer stayed parked with items queued";
  const auto sum = result.get();
  ASSERT_TRUE(sum.has_value()) << "the consumer task failed";
  const long long n = kProducers * kEach;
  EXPECT_EQ(*sum, n * (n - 1) / 2);
}

TEST(Queue, CancelledReceiveLosesNoItem) {
  Runtime rt(4);
  auto [tx, rx] = queue::channel<int>(1000);
  int received = 0;
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    auto h = platform::spawn_on(rt, rx.recv());
    // The send and the cancellation race; either the task got the item or the queue still has it.
    ASSERT_TRUE(tx.try_send(i));
    h.abort();
    auto r = platform::block_on(rt, h.join());
    ASSERT_TRUE(r.has_value());
    if (r->has_value() && r->value().has_value()) {
      EXPECT_EQ(*r->value(), i);
      ++received;
    }
    if (auto left = rx.try_recv()) {
      EXPECT_EQ(*left, i);
      ++received;
    }
    ASSERT_EQ(received, i + 1) << "round " << i;
  }
}

TEST(Queue, WaitingSendWaitsForRoomAndFailsWhenReceiverGoes) {
  Runtime rt(2);
  auto [tx, rx] = queue::channel<int>(0);
  ASSERT_TRUE(tx.try_send(1));  // held back now
  auto send = [](queue::Sender<int>& s, int v) -> Awaitable<std::string> {
    auto r = co_await s.send(v);
    co_return r ? std::string("sent") : std::string(r.error().to_string());
  };
  auto waiting = platform::spawn_on(rt, send(tx, 2));
  EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::optional<int>(1));  // lets tx go
  EXPECT_EQ(platform::block_on(rt, waiting.join()).value().value(), "sent");
  auto blocked = platform::spawn_on(rt, send(tx, 3));  // held back again behind item 2
  rx = {};
  EXPECT_EQ(platform::block_on(rt, blocked.join()).value().value(), "send failed because receiver is gone");
}

// The consumer moves every queued item to a batch of its own at its first take; until taken
// they still count against the capacity. `queued` items are placed, `taken` of them taken, then
// the producer ends fill the queue until each is refused.
TEST(Queue, ItemsMovedToTheConsumerCountUntilTaken) {
  struct Case {
    std::size_t capacity;
    std::size_t producer_ends;
    int queued;
    int taken;
    int accepted;  // by the fill afterwards: capacity + ends - (queued - taken)
  };
  for (const Case& c : {Case{4, 1, 4, 1, 2}, Case{4, 1, 3, 1, 3}, Case{8, 1, 8, 5, 6}, Case{8, 2, 6, 2, 6},
                        Case{2, 3, 3, 3, 5}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", ends " << c.producer_ends << ", queued "
                                    << c.queued << ", taken " << c.taken);
    auto [tx, rx] = queue::channel<int>(c.capacity);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(tx.try_send(-1 - i));
    for (int i = 0; i < c.taken; ++i) ASSERT_EQ(rx.try_recv(), std::optional<int>(-1 - i));
    std::vector<queue::Sender<int>> senders{tx};
    for (std::size_t i = 1; i < c.producer_ends; ++i) senders.push_back(tx.clone());
    auto [accepted, refusal] = fill(senders);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(refusal, "send failed because channel is full");
    // Everything comes out in order: what was left of the batch, then the fill.
    for (int i = c.taken; i < c.queued; ++i) EXPECT_EQ(rx.try_recv(), std::optional<int>(-1 - i));
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(rx.try_recv(), std::optional<int>(i));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
  }
}

// Held-back ends against the consumer's takes, step by step. "a+" is a try_send from end a that
// must be accepted, "a-" one refused as full; accepted items are numbered 1, 2, ... and "r3"
// takes item 3; "A" drops end a. A take lets go the end held back longest, and only an end held
// back before that take.
TEST(Queue, EachTakeLetsGoTheEndHeldBackLongestBeforeIt) {
  struct Case {
    std::size_t capacity;
    std::string script;
  };
  const Case cases[] = {
      {1, "a+ a+ b+ a- b- r1 a+ b- r2 b+"},
      // Three ends: each take lets the front one place one item, which holds it back again at
      // the end of the line.
      {1, "a+ a+ b+ c+ a- b- c- r1 a+ b- c- r2 b+ c- a- r3 c+ a- b- r4 a+ b- c-"},
      // Takes made while no end was held back let none go later.
      {1, "a+ r1 a+ a+ a- r2 a+ a-"},
      {2, "a+ a+ r1 r2 a+ a+ a+ a- b+ b- r3 a+ b- r4 b+"},
      // The end a take let go is dropped afterwards: the take is spent, b stays held back.
      {1, "a+ a+ b+ r1 A b- r2 b+"},
      // An end dropped while held back leaves its place to the next.
      {1, "a+ a+ b+ A r1 b+ b-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ": " + c.script);
    auto [a, rx] = queue::channel<int>(c.capacity);
    queue::Sender<int> b = a.clone();
    queue::Sender<int> ce = a.clone();
    auto end = [&](char name) -> queue::Sender<int>& { return name == 'a' ? a : name == 'b' ? b : ce; };
    int next = 1;
    std::istringstream steps(c.script);
    for (std::string step; steps >> step;) {
      SCOPED_TRACE("step " + step);
      if (step[0] == 'r') {
        ASSERT_EQ(rx.try_recv(), std::optional<int>(std::stoi(step.substr(1))));
      } else if (step.size() == 1) {
        end(static_cast<char>(step[0] - 'A' + 'a')) = {};
      } else if (step[1] == '+') {
        ASSERT_TRUE(end(step[0]).try_send(next));
        ++next;
      } else {
        auto r = end(step[0]).try_send(0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().reason, queue::SendFailure::Full);
      }
    }
  }
}

// An item that, when destroyed, looks at the queue it was queued on: destroyed under the queue's
// lock it would deadlock; it records what it saw.
struct LooksAtItsQueue {
  std::shared_ptr<int> alive;
  queue::Sender<LooksAtItsQueue>* queue = nullptr;
  std::shared_ptr<std::atomic<int>> saw_closed;
  LooksAtItsQueue(std::shared_ptr<int> a, queue::Sender<LooksAtItsQueue>* q, std::shared_ptr<std::atomic<int>> s)
      : alive(std::move(a)), queue(q), saw_closed(std::move(s)) {}
  LooksAtItsQueue(LooksAtItsQueue&& other) noexcept
      : alive(std::move(other.alive)),
        queue(std::exchange(other.queue, nullptr)),
        saw_closed(std::move(other.saw_closed)) {}
  LooksAtItsQueue& operator=(LooksAtItsQueue&&) = delete;
  ~LooksAtItsQueue() {
    if (queue && queue->is_closed()) ++*saw_closed;
  }
};

// The items the consumer had moved to its batch and those still queued behind them all go with
// the receiver, destroyed outside the lock.
TEST(Queue, DroppedReceiverDestroysTheItemsItHeldAndThoseQueuedOutsideTheLock) {
  auto alive = std::make_shared<int>(0);
  auto saw_closed = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = queue::channel<LooksAtItsQueue>(8);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(LooksAtItsQueue(alive, &tx, saw_closed)));
  ASSERT_TRUE(rx.try_recv().has_value());  // two are left in the consumer's batch
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(tx.try_send(LooksAtItsQueue(alive, &tx, saw_closed)));
  EXPECT_EQ(alive.use_count(), 5);
  EXPECT_EQ(saw_closed->load(), 0);  // the taken item saw the queue open
  auto done = std::make_shared<std::promise<void>>();
  auto dropped = done->get_future();
  std::thread([r = std::move(rx), done]() mutable {
    r = {};
    done->set_value();
  }).detach();
  if (dropped.wait_for(10s) != std::future_status::ready) {
    // The thread is stuck on the lock for good; this end must not wait on it too.
    new queue::Sender<LooksAtItsQueue>(std::move(tx));  // NOLINT: leaked on purpose
    FAIL() << "an item was destroyed under the queue's lock";
  }
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(saw_closed->load(), 4);
  EXPECT_TRUE(tx.is_closed());
}

// Producer tasks waiting in `send` on a small queue, and producer threads retrying `try_send`,
// race with a consumer that now drains, now lags: every producer's items arrive in its order and
// none is lost or doubled, and no held-back end or parked consumer is left waiting.
TEST(Queue, ManyProducersRacingWithTheConsumerKeepTheirOrderAndLoseNothing) {
  using Item = std::pair<int, int>;  // producer, sequence number
  constexpr int kTasks = 4;
  constexpr int kThreads = 2;
  constexpr int kEach = 4000;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{2}, std::size_t{64}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    auto rt = std::make_shared<Runtime>(4);  // shared with the waiting thread, which may outlive a failure
    auto [tx, rx] = queue::channel<Item>(capacity);
    auto consumer = platform::spawn_on(*rt, [](queue::Receiver<Item> r) -> Awaitable<std::string> {
      std::vector<int> next(kTasks + kThreads, 0);
      int received = 0;
      for (;;) {
        std::optional<Item> item;
        if (received % 7 == 3) {
          auto polled = r.poll();  // a take without waiting, now and then
          if (polled && !*polled) break;
          if (polled) item = std::move(*polled);
        }
        if (!item) {
          item = co_await r.recv();
          if (!item) break;
        }
        const auto [producer, seq] = *item;
        if (producer < 0 || producer >= kTasks + kThreads) co_return "unknown producer " + std::to_string(producer);
        if (seq != next[producer])
          co_return "producer " + std::to_string(producer) + ": got " + std::to_string(seq) + " after " +
              std::to_string(next[producer] - 1);
        ++next[producer];
        ++received;
        if (received % 512 == 0) std::this_thread::sleep_for(50us);  // let the queue fill
      }
      for (int p = 0; p < kTasks + kThreads; ++p)
        if (next[p] != kEach) co_return "producer " + std::to_string(p) + ": " + std::to_string(next[p]) + " items";
      co_return std::string("ok");
    }(std::move(rx)));
    std::vector<platform::JoinHandle<void>> tasks;
    for (int p = 0; p < kTasks; ++p) {
      tasks.push_back(platform::spawn_on(*rt, [](queue::Sender<Item> s, int p) -> Awaitable<void> {
        for (int i = 0; i < kEach; ++i) {
          if (!co_await s.send(Item{p, i})) co_return;
        }
      }(tx.clone(), p)));
    }
    std::vector<std::thread> threads;
    for (int p = kTasks; p < kTasks + kThreads; ++p) {
      threads.emplace_back([s = tx.clone(), p]() mutable {
        for (int i = 0; i < kEach; ++i) {
          for (;;) {
            auto r = s.try_send(Item{p, i});
            if (r) break;
            if (r.error().reason == queue::SendFailure::Closed) return;
            std::this_thread::yield();
          }
        }
      });
    }
    tx = {};
    for (auto& t : tasks) std::move(t).detach();
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    std::thread([rt, done, h = std::move(consumer)]() mutable {
      auto r = platform::block_on(*rt, h.join());
      done->set_value(r && *r ? std::optional<std::string>(**r) : std::nullopt);
    }).detach();
    const bool ended = result.wait_for(30s) == std::future_status::ready;
    for (auto& t : threads) {
      if (ended) {
        t.join();
      } else {
        t.detach();  // a producer may still wait for room that never comes
      }
    }
    ASSERT_TRUE(ended) << "a producer or the consumer stayed waiting";
    const auto outcome = result.get();
    ASSERT_TRUE(outcome.has_value()) << "the consumer task failed";
    EXPECT_EQ(*outcome, "ok");
  }
}

// A `recv` parked on an empty queue works on the queue, not on the receiver object: it still gets
// the next item after its receiver was moved, and the moved-to receiver takes the rest.
TEST(Queue, PendingReceiveGetsItsItemAfterItsReceiverMoved) {
  Runtime rt(1);  // one worker: the parked receive runs only where this body lets it
  auto [tx, rx] = queue::channel<int>(4);
  auto got = platform::block_on(
      rt, [](queue::Sender<int>& s, queue::Receiver<int>& r) -> Awaitable<std::vector<std::optional<int>>> {
        auto pending = platform::spawn(r.recv());
        // Each hop of the task's start is one post: a few turns of this body let it start and park.
        for (int i = 0; i < 20; ++i) {
          co_await platform::asio::post(co_await platform::asio::this_coro::executor, platform::asio::use_awaitable);
        }
        queue::Receiver<int> moved = std::move(r);
        std::vector<std::optional<int>> out;
        if (!s.try_send(7) || !s.try_send(8)) co_return out;
        auto first = co_await pending.join();
        out.push_back(first ? *first : std::optional<int>(-1));
        out.push_back(moved.try_recv());
        out.push_back(moved.try_recv());
        co_return out;
      }(tx, rx));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::optional<int>>{7, 8, std::nullopt}));
}

TEST(Oneshot, DeliversTheValueOrReportsTheDroppedSender) {
  Runtime rt(2);
  {
    auto [tx, rx] = platform::oneshot::channel<std::string>();
    ASSERT_TRUE(std::move(tx).send("answer"));
    EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::optional<std::string>("answer"));
  }
  {
    auto [tx, rx] = platform::oneshot::channel<std::string>();
    auto h = platform::spawn_on(rt, rx.recv());
    tx = {};
    auto r = platform::block_on(rt, h.join());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::nullopt);
  }
  {
    auto [tx, rx] = platform::oneshot::channel<std::string>();
    rx = {};
    EXPECT_TRUE(tx.is_closed());
    auto r = std::move(tx).send("late");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "late");
  }
}

TEST(Oneshot, CancelledReceiveTakesNothingAndTheValueStays) {
  Runtime rt(4);
  for (int i = 0; i < 300; ++i) {
    auto [tx, rx] = platform::oneshot::channel<int>();
    auto h = platform::spawn_on(rt, rx.recv());
    // The send and the cancellation race; either the task got the value or the channel still has it.
    ASSERT_TRUE(std::move(tx).send(i));
    h.abort();
    auto r = platform::block_on(rt, h.join());
    ASSERT_TRUE(r.has_value());
    const bool taken = r->has_value() && r->value().has_value();
    if (taken) {
      EXPECT_EQ(*r->value(), i);
    }
    const auto left = platform::block_on(rt, rx.recv());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->has_value(), !taken) << "round " << i;
    if (left->has_value()) {
      EXPECT_EQ(**left, i);
    }
  }
}

// Each request waits on its own one-shot for the reply, so every reply wakes a parked receiver,
// from a task of the runtime or from a plain thread: a lost wake-up leaves the requester parked.
TEST(Oneshot, EveryReplyOfManyRoundTripsWakesItsRequester) {
  using Request = std::pair<int, platform::oneshot::Sender<int>>;
  constexpr int kRounds = 3000;
  for (const bool responder_on_runtime : {true, false}) {
    SCOPED_TRACE(responder_on_runtime ? "responder task" : "responder thread");
    auto rt = std::make_shared<Runtime>(2);  // shared with the waiting thread, which may outlive a failure
    auto [tx, rx] = queue::channel<Request>(16);
    auto answer = [](Request& req) { (void)std::move(req.second).send(req.first * 2); };
    platform::JoinHandle<void> responder;
    std::thread responder_thread;
    struct DetachOnFailure {  // a failed wait below leaves the thread running
      std::thread& t;
      ~DetachOnFailure() {
        if (t.joinable()) t.detach();
      }
    } guard{responder_thread};
    if (responder_on_runtime) {
      responder = platform::spawn_on(*rt, [](queue::Receiver<Request> r, auto reply) -> Awaitable<void> {
        while (auto req = co_await r.recv()) reply(*req);
      }(std::move(rx), answer));
    } else {
      responder_thread = std::thread([r = std::move(rx), answer]() mutable {
        for (;;) {
          auto next = r.poll();
          if (!next) {
            std::this_thread::yield();
            continue;
          }
          if (!*next) break;
          answer(**next);
        }
      });
    }
    auto requester = platform::spawn_on(*rt, [](queue::Sender<Request> s) -> Awaitable<long long> {
      long long sum = 0;
      for (int i = 0; i < kRounds; ++i) {
        auto [reply_tx, reply_rx] = platform::oneshot::channel<int>();
        if (!s.try_send(Request{i, std::move(reply_tx)})) co_return -1;
        sum += (co_await reply_rx.recv()).value_or(-1'000'000);
      }
      co_return sum;
    }(std::move(tx)));
    auto done = std::make_shared<std::promise<std::optional<long long>>>();
    auto result = done->get_future();
    std::thread([rt, done, h = std::move(requester)]() mutable {
      auto r = platform::block_on(*rt, h.join());
      done->set_value(r && *r ? std::optional<long long>(**r) : std::nullopt);
    }).detach();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << "a requester stayed parked after its reply";
    const auto sum = result.get();
    ASSERT_TRUE(sum.has_value()) << "the requester task failed";
    EXPECT_EQ(*sum, static_cast<long long>(kRounds) * (kRounds - 1));
    if (responder_thread.joinable()) responder_thread.join();  // the requester's end is gone: it ends
    if (responder_on_runtime) {
      EXPECT_TRUE(platform::block_on(*rt, responder.join()).value().has_value());
    }
  }
}

TEST(Watch, VersionsCloseAndClones) {
  Runtime rt(2);
  auto [tx, rx] = platform::watch::channel<int>(0);
  EXPECT_EQ(rx.borrow(), 0);
  EXPECT_FALSE(rx.has_changed());
  ASSERT_TRUE(tx.send(0));  // the same value still counts as a change
  EXPECT_TRUE(rx.has_changed());
  auto clone = rx.clone();  // inherits the unnoted change
  EXPECT_TRUE(platform::block_on(rt, rx.changed()).value());
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(clone.has_changed());
  ASSERT_TRUE(tx.send(5));
  tx = {};
  // A change published before the close is still reported once, then the close.
  EXPECT_TRUE(platform::block_on(rt, rx.changed()).value());
  EXPECT_EQ(rx.borrow(), 5);
  EXPECT_FALSE(platform::block_on(rt, rx.changed()).value());
}

TEST(Watch, SendFailsWithoutReceiversAndKeepsTheValue) {
  auto [tx, rx] = platform::watch::channel<int>(1);
  rx = {};
  auto r = tx.send(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 2);
  EXPECT_EQ(tx.borrow(), 1);
}

TEST(Watch, PendingWaitersAllWakeOnPublish) {
  Runtime rt(2);
  auto [tx, rx] = platform::watch::channel<int>(0);
  auto waiter = [](platform::watch::Receiver<int> r) -> Awaitable<int> {
    (void)co_await r.changed();
    co_return r.borrow();
  };
  auto a = platform::spawn_on(rt, waiter(rx.clone()));
  auto b = platform::spawn_on(rt, waiter(rx.clone()));
  ASSERT_TRUE(tx.send(3));
  EXPECT_EQ(platform::block_on(rt, a.join()).value().value(), 3);
  EXPECT_EQ(platform::block_on(rt, b.join()).value().value(), 3);
}

// Waiters are held first in place, the others in a list; a cancelled waiter, wherever it sits,
// leaves the others waiting for the next publish.
TEST(Watch, CancelledWaitersLeaveTheOthersWaiting) {
  Runtime rt(2);
  auto [tx, rx] = platform::watch::channel<int>(0);
  auto waiter = [](platform::watch::Receiver<int> r) -> Awaitable<int> {
    (void)co_await r.changed();
    co_return r.borrow();
  };
  std::vector<platform::JoinHandle<int>> waiters;
  for (int i = 0; i < 4; ++i) waiters.push_back(platform::spawn_on(rt, waiter(rx.clone())));
  waiters[0].abort();
  waiters[2].abort();
  EXPECT_FALSE(platform::block_on(rt, waiters[0].join()).value().has_value());
  EXPECT_FALSE(platform::block_on(rt, waiters[2].join()).value().has_value());
  auto late = platform::spawn_on(rt, waiter(rx.clone()));  // may take the place of a cancelled one
  ASSERT_TRUE(tx.send(7));
  EXPECT_EQ(platform::block_on(rt, waiters[1].join()).value().value(), 7);
  EXPECT_EQ(platform::block_on(rt, waiters[3].join()).value().value(), 7);
  EXPECT_EQ(platform::block_on(rt, late.join()).value().value(), 7);
}

TEST(NotifierTest, StoresOnePermitForSeveralNotifications) {
  Runtime rt(2);
  platform::Notifier n;
  n.notify();
  n.notify();
  ASSERT_TRUE(platform::block_on(rt, n.wait()).has_value());  // takes the stored permit
  auto second = platform::spawn_on(rt, n.wait());               // no permit left: waits
  second.abort();
  EXPECT_FALSE(platform::block_on(rt, second.join()).value().has_value());
  auto third = platform::spawn_on(rt, n.wait());
  n.notify();
  EXPECT_TRUE(platform::block_on(rt, third.join()).value().has_value());
}

}  // namespace channels_test
