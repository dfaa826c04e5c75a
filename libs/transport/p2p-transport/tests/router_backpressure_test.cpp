// Inbound messages from our dialer client through our node's transport actor and the forwarding
// loop of `spawn_connect` into a slow router actor: a full router queue holds the loop, the loop
// holds the transport's hand-over channel, and the transport acknowledges a request only once it
// has handed it over; before any of these fills, the peer's share of undecoded requests in the
// inbound budget holds its further requests unread. Nothing is dropped on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "actask/spawn_connect.h"
#include "libp2p/request_response.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace router_backpressure_test {

using testing::support::ScopedCapture;

constexpr std::size_t kRequests = 5000;
constexpr std::size_t kInFlight = 64;
// Each phase takes about a second in a release build and half a minute under the sanitizers on a
// loaded machine; well inside CTest's limit, so a stuck pipeline fails here with its counts.
constexpr std::chrono::milliseconds kPhaseBound{90000};

// What the slow router took, in order; it takes nothing until the test opens its gate.
struct RouterLog {
  std::atomic<bool> open{false};
  platform::Notifier gate;
  std::mutex mutex;
  std::vector<ReceiveTransportMessage> taken;

  void release() {
    open.store(true);
    gate.notify();
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return taken.size();
  }
};

struct SlowRouter {
  using Error = platform::Error;
  std::shared_ptr<RouterLog> log;

  platform::Awaitable<actask::HandleResult<SlowRouter>> handle(ReceiveTransportMessage message) {
    while (!log->open.load()) co_await log->gate.wait();
    // Taken is decoded: the request's count is let go, as the router does.
    message.hold.reset();
    {
      std::lock_guard lock(log->mutex);
      log->taken.push_back(std::move(message));
    }
    co_return actask::HandleResult<SlowRouter>{};
  }
};

std::vector<std::uint8_t> payload_of(std::uint32_t index) {
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index), 0x5a, 0xa5};
}

std::optional<std::uint32_t> index_of(const std::vector<std::uint8_t>& payload) {
  if (payload.size() != 6 || payload[4] != 0x5a || payload[5] != 0xa5) return std::nullopt;
  return (std::uint32_t{payload[0]} << 24) | (std::uint32_t{payload[1]} << 16) | (std::uint32_t{payload[2]} << 8) |
         payload[3];
}

// The answers of the client's sends, by request index, in the order they came.
struct Answers {
  std::mutex mutex;
  std::vector<std::uint32_t> acked;
  std::vector<std::string> failures;

  std::size_t acked_count() {
    std::lock_guard lock(mutex);
    return acked.size();
  }
  std::vector<std::uint32_t> acked_snapshot() {
    std::lock_guard lock(mutex);
    return acked;
  }
};

// One of `kInFlight` senders: indices first, first + kInFlight, ... one after another.
platform::Awaitable<void> send_share(actask::TaskSender<P2PTransport> sender, basic_types::PartyId to,
                                     std::uint32_t first, std::shared_ptr<Answers> answers) {
  for (std::uint32_t i = first; i < kRequests; i += kInFlight) {
    // Named first: GCC 12 frees an aggregate temporary inside a co_await expression twice.
    SendTransportMessage message{to, payload_of(i), std::nullopt};
    auto answer = co_await send_to(sender.clone(), std::move(message));
    std::lock_guard lock(answers->mutex);
    if (answer && *answer) {
      answers->acked.push_back(i);
    } else {
      answers->failures.push_back(fmt::format("#{}: {}", i,
                                              !answer ? answer.error().to_string() : (*answer).error().to_string()));
    }
  }
}

platform::Awaitable<bool> send_all(actask::TaskSender<P2PTransport> sender, basic_types::PartyId to,
                                   std::shared_ptr<Answers> answers) {
  std::vector<platform::JoinHandle<void>> shares;
  for (std::uint32_t k = 0; k < kInFlight; ++k) {
    shares.push_back(platform::spawn(send_share(sender.clone(), to, k, answers)));
  }
  for (auto& s : shares) (void)co_await s.join();
  co_return true;
}

// The phases wait seconds on thousands of requests: looking every millisecond rather than yielding
// in a loop keeps this thread from taking a core away from the runtime's two threads, which do
// the work. Nothing here needs a quicker look: the pipeline holds still while it is stalled, and
// virtual time moves only when this thread moves it.
constexpr std::chrono::milliseconds kLookInterval{1};

bool settles(const std::function<bool()>& done, std::chrono::milliseconds bound = kRealBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
  return true;
}

struct Case {
  std::string name;
  std::size_t hand_over_capacity;
  std::size_t router_capacity;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " (" << c.hand_over_capacity << ", " << c.router_capacity << ")";
}

class RouterBackpressure : public ::testing::TestWithParam<Case> {};

// The router stays shut until the senders have stalled, so its queue fills, the forwarding loop
// waits on it and, with a small hand-over channel, the transport itself waits. Then it drains.
TEST_P(RouterBackpressure, EveryRequestIsHandedOverBeforeItsAckAndNoneIsLost) {
  const std::size_t capacity = GetParam().hand_over_capacity;
  const std::size_t router_capacity = GetParam().router_capacity;
  Harness h;
  ScopedCapture capture(Level::Info);
  auto node = spawn_transport("router-node", [](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0")).peer_type(P2pPeerType::Node);
  }, capacity);
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  auto address = wait_listening(h.rt, *node);
  ASSERT_TRUE(address.has_value());

  auto log = std::make_shared<RouterLog>();
  auto router = actask::rt::create_spawn<SlowRouter>(
      router_capacity, [&](const actask::TaskHandler<SlowRouter>&) { return SlowRouter{log}; });
  actask::rt::spawn_connect<ReceiveTransportMessage>(std::move(node->inbound), router.sender.clone());

  const std::string boot = address->to_string() + "/p2p/" + node->peer.to_base58();
  auto client = spawn_transport("router-client", [&](P2PTransportBuilder b) { return std::move(b).bootnodes({boot}); });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Info, "Connected to: " + node->peer.to_base58()); }))
      << "the client never connected to the node";

  const auto started_at = h.clock->elapsed();
  auto answers = std::make_shared<Answers>();
  auto all_sent = start_on(h.rt, send_all(client->handle.sender.clone(), node->party(), answers));

  // Stalled: the router's handler holds one message and its queue takes capacity + 1 more, the
  // loop holds one, the hand-over channel takes its capacity + 1, and the transport waits with
  // the next request, unacknowledged; or, before that, the peer has its share of requests not yet
  // decoded and its next ones wait unread. Virtual time stands still, so no request times out.
  const std::size_t pipeline = 1 + (router_capacity + 1) + 1 + (capacity + 1);
  const std::size_t held = std::min({kRequests, pipeline, libp2p::request_response::InboundBudget::kPeerRequests});
  ASSERT_TRUE(settles([&] { return answers->acked_count() >= held; }, kPhaseBound))
      << answers->acked_count() << " acknowledged of the " << held << " the stalled pipeline holds";
  const auto acked_while_stalled = answers->acked_snapshot();
  EXPECT_EQ(acked_while_stalled.size(), held);
  if (held < pipeline) {
    EXPECT_EQ(libp2p::request_response::InboundBudget::process()->requests(client->peer), held)
        << "the budget, not the pipeline, holds the peer back";
  }
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(h.clock->elapsed(), started_at);

  log->release();
  // What the router holds (its handler's message and a full queue) it takes without any time
  // passing; only then does time move, so that the loop's next offer finds room for the rest and
  // the drain does not hang on how fast this thread steps time against the router.
  const std::size_t in_router = std::min(held, 1 + (router_capacity + 1));
  ASSERT_TRUE(settles([&] { return log->size() >= in_router; }, kPhaseBound))
      << log->size() << " of the " << in_router << " the router held were taken";
  EXPECT_EQ(h.clock->elapsed(), started_at);
  // The loop offers again every retry delay while the router's queue is full; time moves by just
  // that, far below any time-out.
  const auto step = std::chrono::duration_cast<platform::Clock::Duration>(actask::rt::kConnectRetryDelay);
  const auto real_deadline = std::chrono::steady_clock::now() + kPhaseBound;
  while (all_sent.wait_for(0s) != std::future_status::ready || log->size() < kRequests) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_deadline)
        << log->size() << " of " << kRequests << " reached the router, " << answers->acked_count() << " acknowledged";
    ASSERT_LT(h.clock->elapsed() - started_at, 5s) << "the drain needed more virtual time than its retries explain";
    if (h.clock->armed_at(h.clock->now() + step) > 0) h.clock->advance(step);
    std::this_thread::sleep_for(kLookInterval);
  }

  {
    std::lock_guard lock(answers->mutex);
    EXPECT_TRUE(answers->failures.empty()) << answers->failures.front();
    EXPECT_EQ(answers->acked.size(), kRequests);
  }
  std::vector<std::uint32_t> order;
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->taken.size(), kRequests);
    for (const auto& m : log->taken) {
      EXPECT_EQ(m.sender, client->party());
      EXPECT_FALSE(m.error.has_value());
      auto index = index_of(m.payload);
      ASSERT_TRUE(index.has_value());
      order.push_back(*index);
    }
  }
  auto sorted = order;
  std::ranges::sort(sorted);
  EXPECT_TRUE(std::ranges::adjacent_find(sorted) == sorted.end()) << "a request reached the router twice";
  EXPECT_EQ(sorted.front(), 0u);
  EXPECT_EQ(sorted.back(), kRequests - 1);
  // The router takes in hand-over order, so what was acknowledged while it was shut is exactly
  // what had been handed over by then: the first messages it took.
  auto acked_sorted = acked_while_stalled;
  std::ranges::sort(acked_sorted);
  std::vector<std::uint32_t> first_taken(order.begin(), order.begin() + static_cast<long>(held));
  std::ranges::sort(first_taken);
  EXPECT_EQ(acked_sorted, first_taken);
  for (const auto& e : capture->events(Level::Warn, actask::rt::kConnectTarget)) {
    EXPECT_EQ(e.message.find("Stopped task"), std::string::npos) << e.message;
  }
  EXPECT_FALSE(logged(capture.recorder(), Level::Error,
                      "Failed to handle message: send failed because receiver is gone"));

  ASSERT_TRUE(router.stop().has_value());
  auto stopped = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
    (void)co_await status.wait_stopped();
    co_return true;
  };
  EXPECT_TRUE(run_on(h.rt, stopped(router.status_handler.clone()), "router stops").has_value());
}

INSTANTIATE_TEST_SUITE_P(Capacities, RouterBackpressure,
                         ::testing::Values(Case{"ClientChannel", 4000, 4000}, Case{"SmallChannel", 100, 100}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace router_backpressure_test
}  // namespace p2p_transport::test
