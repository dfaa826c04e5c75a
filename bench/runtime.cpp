// Message rate and request/reply latency of the runtime's queue and one-shot, each beside a plain
// mutex-and-condition-variable queue between two threads and beside Asio's concurrent_channel on
// the same runtime, measured in the same run.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/oneshot.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "ratios.h"

namespace {

using platform::Awaitable;
namespace asio = boost::asio;
// Items end with a sentinel rather than close(): this Asio drops buffered items on close.
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::int64_t)>;
// Cannot be mistaken for an item, as the values sent are counters from 0 upwards.
constexpr std::int64_t kEnd = -1;

// Well above the queues' 1024 slots, so a producer that gets ahead has to wait for room.
constexpr std::int64_t kBatch = 20000;

// Created on first use and shared by the benchmarks that need it, so starting its two threads is
// not paid in each iteration.
platform::Runtime& bench_runtime() {
  static platform::Runtime rt(2);
  return rt;
}

// A bounded blocking queue on a mutex and two condition variables: the reference.
template <class T>
class BlockingQueue {
 public:
  // The capacity must be above 0, or push would wait forever.
  explicit BlockingQueue(std::size_t cap) : cap_(cap) {}
  void push(T v) {
    std::unique_lock lock(m_);
    // The condition is checked again after each wake-up, which covers spurious wake-ups and a slot
    // taken by another thread.
    not_full_.wait(lock, [&] { return q_.size() < cap_; });
    q_.push_back(std::move(v));
    not_empty_.notify_one();
  }
  T pop() {
    std::unique_lock lock(m_);
    not_empty_.wait(lock, [&] { return !q_.empty(); });
    // Moved out first, because pop_front destroys the element.
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

 private:
  std::size_t cap_;
  std::mutex m_;
  // Two conditions, so that a push wakes only a waiting pop and a pop only a waiting push. One
  // notify is enough, as each call adds or frees a single slot.
  std::condition_variable not_empty_, not_full_;
  std::deque<T> q_;
};

void BM_QueueOneWay(benchmark::State& state) {
  auto& rt = bench_runtime();
  for (auto _ : state) {
    auto [tx, rx] = platform::queue::channel<std::int64_t>(1024);
    // The lambda captures nothing and takes the receiver as a parameter: parameters are moved into
    // the coroutine's frame, while captures would die with the temporary lambda. The other
    // coroutines here do the same.
    auto consumer = platform::spawn_on(rt, [](platform::queue::Receiver<std::int64_t> r) -> Awaitable<std::int64_t> {
      std::int64_t sum = 0;
      for (;;) {
        auto v = co_await r.recv();
        // No sentinel is needed: the sender lives in the producer's frame, and once it is gone and
        // the items are taken, recv comes back empty.
        if (!v) break;
        sum += *v;
      }
      co_return sum;
    }(std::move(rx)));
    auto producer = platform::spawn_on(rt, [](platform::queue::Sender<std::int64_t> s) -> Awaitable<void> {
      for (std::int64_t i = 0; i < kBatch; ++i) {
        auto sent = co_await s.send(i);
        if (!sent) co_return;
      }
    }(std::move(tx)));
    // Only the consumer is waited for, since it cannot finish before the producer is done sending.
    // Its sum is 0 + 1 + ... + 19999 = 199,990,000.
    std::move(producer).detach();
    benchmark::DoNotOptimize(platform::block_on(rt, consumer.join()));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// Wall time, as the bench thread mostly waits in block_on and its own CPU time would miss the
// work.
BENCHMARK(BM_QueueOneWay)->UseRealTime();

void BM_MutexQueueOneWay_Reference(benchmark::State& state) {
  for (auto _ : state) {
    BlockingQueue<std::optional<std::int64_t>> q(1024);
    std::thread producer([&] {
      for (std::int64_t i = 0; i < kBatch; ++i) q.push(i);
      // The empty optional marks the end. The loop below tests the optional and not the number in
      // it, so item 0 does not stop it.
      q.push(std::nullopt);
    });
    std::int64_t sum = 0;
    while (auto v = q.pop()) sum += *v;
    // The thread uses q by reference, so it must be joined before q goes out of scope.
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexQueueOneWay_Reference)->UseRealTime();

void BM_AsioChannelOneWay_Reference(benchmark::State& state) {
  auto& rt = bench_runtime();
  for (auto _ : state) {
    // Both coroutines hold a share of the channel, so it lives until the later of them ends.
    auto ch = std::make_shared<Channel>(rt.executor(), 1024);
    auto consumer = platform::spawn_on(rt, [](std::shared_ptr<Channel> c) -> Awaitable<std::int64_t> {
      std::int64_t sum = 0;
      for (;;) {
        const std::int64_t v = co_await c->async_receive(asio::use_awaitable);
        if (v == kEnd) break;
        sum += v;
      }
      co_return sum;
    }(ch));
    auto producer = platform::spawn_on(rt, [](std::shared_ptr<Channel> c) -> Awaitable<void> {
      for (std::int64_t i = 0; i < kBatch; ++i) co_await c->async_send(boost::system::error_code{}, i, asio::use_awaitable);
      // Sent after the last item, so the consumer has added up everything before it stops.
      co_await c->async_send(boost::system::error_code{}, kEnd, asio::use_awaitable);
    }(ch));
    std::move(producer).detach();
    benchmark::DoNotOptimize(platform::block_on(rt, consumer.join()));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsioChannelOneWay_Reference)->UseRealTime();

constexpr std::int64_t kRoundTrips = 2000;

// Each request carries the sending half of a fresh one-shot, so a reply needs no second queue and
// no matching. Making that one-shot is part of the measured round trip.
void BM_OneshotRoundTrip(benchmark::State& state) {
  auto& rt = bench_runtime();
  using Request = std::pair<std::int64_t, platform::oneshot::Sender<std::int64_t>>;
  for (auto _ : state) {
    auto [tx, rx] = platform::queue::channel<Request>(16);
    auto responder = platform::spawn_on(rt, [](platform::queue::Receiver<Request> r) -> Awaitable<void> {
      for (;;) {
        auto req = co_await r.recv();
        // Empty once the requester's coroutine has ended and its sender is gone, which stops the
        // responder.
        if (!req) break;
        (void)std::move(req->second).send(req->first + 1);
      }
    }(std::move(rx)));
    auto requester = platform::spawn_on(rt, [](platform::queue::Sender<Request> s) -> Awaitable<std::int64_t> {
      std::int64_t sum = 0;
      for (std::int64_t i = 0; i < kRoundTrips; ++i) {
        auto [reply_tx, reply_rx] = platform::oneshot::channel<std::int64_t>();
        Request request{i, std::move(reply_tx)};
        // No waiting for room is needed: the next request goes out only after the reply, so at
        // most one of the 16 slots is in use.
        if (!s.try_send(std::move(request))) co_return -1;
        auto answer = co_await reply_rx.recv();
        // A lost reply counts as 0. With all replies in, the sum is 1 + 2 + ... + 2000 =
        // 2,001,000.
        sum += answer.value_or(0);
      }
      co_return sum;
    }(std::move(tx)));
    benchmark::DoNotOptimize(platform::block_on(rt, requester.join()));
    // The requester already has its replies; the responder only has to notice the closed queue,
    // and that is not waited for.
    std::move(responder).detach();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_OneshotRoundTrip)->UseRealTime();

void BM_MutexRoundTrip_Reference(benchmark::State& state) {
  for (auto _ : state) {
    // One queue for each direction, since these requests carry no way to reply.
    BlockingQueue<std::int64_t> requests(16), replies(16);
    std::thread responder([&] {
      // Both threads count to kRoundTrips, so the responder ends by itself without an end marker.
      for (std::int64_t i = 0; i < kRoundTrips; ++i) replies.push(requests.pop() + 1);
    });
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < kRoundTrips; ++i) {
      requests.push(i);
      sum += replies.pop();
    }
    responder.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_MutexRoundTrip_Reference)->UseRealTime();

// Requests and replies on two channels, as the mutex reference does.
void BM_AsioChannelRoundTrip_Reference(benchmark::State& state) {
  auto& rt = bench_runtime();
  for (auto _ : state) {
    auto requests = std::make_shared<Channel>(rt.executor(), 16);
    auto replies = std::make_shared<Channel>(rt.executor(), 16);
    auto responder = platform::spawn_on(
        rt, [](std::shared_ptr<Channel> in, std::shared_ptr<Channel> out) -> Awaitable<void> {
          for (;;) {
            const std::int64_t v = co_await in->async_receive(asio::use_awaitable);
            if (v == kEnd) break;
            co_await out->async_send(boost::system::error_code{}, v + 1, asio::use_awaitable);
          }
        }(requests, replies));
    // Both coroutines get the channels in the same order, but the parameter names are swapped:
    // what is `out` here is `in` for the responder.
    auto requester = platform::spawn_on(
        rt, [](std::shared_ptr<Channel> out, std::shared_ptr<Channel> in) -> Awaitable<std::int64_t> {
          std::int64_t sum = 0;
          for (std::int64_t i = 0; i < kRoundTrips; ++i) {
            co_await out->async_send(boost::system::error_code{}, i, asio::use_awaitable);
            sum += co_await in->async_receive(asio::use_awaitable);
          }
          // Ends the responder, which would otherwise stay suspended on its receive and keep both
          // channels alive.
          co_await out->async_send(boost::system::error_code{}, kEnd, asio::use_awaitable);
          co_return sum;
        }(requests, replies));
    benchmark::DoNotOptimize(platform::block_on(rt, requester.join()));
    std::move(responder).detach();
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_AsioChannelRoundTrip_Reference)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter r;
  // A non-zero result means unrecognized arguments: no benchmark has run, so there are no ratios
  // to print.
  if (const int rc = bench::run(argc, argv, r)) return rc;
  r.print_ratio("queue one way vs mutex+condvar", "BM_QueueOneWay", "BM_MutexQueueOneWay_Reference", "speed-up >= 1");
  r.print_ratio("queue one way vs concurrent_channel", "BM_QueueOneWay", "BM_AsioChannelOneWay_Reference",
                "speed-up >= 1");
  // The "-" stands for no goal: this ratio is printed for information only.
  r.print_ratio("request round trip vs mutex+condvar", "BM_OneshotRoundTrip", "BM_MutexRoundTrip_Reference", "-");
  r.print_ratio("request round trip vs concurrent_channel", "BM_OneshotRoundTrip",
                "BM_AsioChannelRoundTrip_Reference", "speed-up >= 1");
  return 0;
}
