#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
