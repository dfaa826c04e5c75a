/*
 * Runs the router with a small envelope type and recording managers in place of real ones. A test
 * delivers encoded payloads to the router's queue; the router decodes them, offers each envelope
 * to its acceptors, and the matching manager stores sender and body in a Received that the test
 * waits on. What is not delivered is observed through captured log warnings. Decoders that block
 * on a future let tests fix the moment at which one sender is stuck and look at order, queue
 * bounds and other senders. The last test drives the per-sender lanes directly, without a runtime.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actask/spawn.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/router/router.h"

namespace env {

// A small envelope: which manager the body is for.
enum class Kind : std::uint32_t { Dealer = 0, Result = 1, Compute = 2 };
struct Envelope {
  Kind kind = Kind::Dealer;
  std::string body;
};
// The array is indexed by the enum's value, so its order must follow Kind, and a new kind needs a
// name here.
inline std::string to_string(const Envelope& e) {
  static constexpr const char* names[] = {"Dealer", "Result", "Compute"};
  return std::string(names[static_cast<int>(e.kind)]) + "(" + e.body + ")";
}
// Writes the kind as a variant index and then the body; decode must read them in this same order.
template <encoding::WireWriter W>
void encode(W& w, const Envelope& e) {
  w.put_variant(static_cast<std::uint32_t>(e.kind));
  w.put_str(e.body);
}
// The bound of 3 is what makes the cast valid and keeps to_string inside its array, so it has to
// grow with Kind. On a failed read the error is passed on; out may by then hold a new kind but no
// body.
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Envelope& out) {
  auto index = r.variant(3);
  if (!index) return platform::fail(std::move(index.error()));
  out.kind = static_cast<Kind>(*index);
  return r.get(out.body);
}

}  // namespace env

namespace router_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using basic_types::PartyMessage;
using env::Envelope;
using env::Kind;
using platform::Runtime;
using platform::tracing::Level;
using Router = vzk_runtime::router::VZKRouterOf<Envelope>;
using Builder = vzk_runtime::router::VZKRouterBuilderOf<Envelope>;
using vzk_runtime::manager::Matched;

const PartyId kNode1 = PartyId::from_u64(1);
const PartyId kNode2 = PartyId::from_u64(2);

// Shared by a manager, which appends from the runtime, and the test, which reads from its own
// thread. The mutex guards messages, and changed is notified after each append.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<PartyId, std::string>> messages;

  // Waits for at least n messages, counted from the start and not since the last call. It returns
  // false if ten seconds pass first, so a lost message fails a test instead of hanging it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return messages.size() >= n; });
  }
  // Returns a copy, so the caller can compare it without the lock while the manager goes on
  // appending.
  std::vector<std::pair<PartyId, std::string>> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Parks a manager: entered tells the test that the handler has started, and open is what the
// handler then waits on. Take the future from entered before moving the Block away, and send each
// Block once, since a promise can be set only once.
struct Block {
  platform::oneshot::Receiver<int> open;
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
};

// A manager that records what reaches it; a Block holds its loop.
template <int Tag>
struct Manager {
  using Error = platform::Error;
  // Shared with the fixture, so the record can be read while the manager runs and after it has
  // ended.
  std::shared_ptr<Received> received;

  platform::Awaitable<actask::HandleResult<Manager>> handle(PartyMessage<std::string> m) {
    {
      // The inner scope ends the lock before the notification, so a woken waiter does not at once
      // block on the mutex.
      std::lock_guard lock(received->mutex);
      received->messages.emplace_back(m.party, m.message);
    }
    received->changed.notify_all();
    co_return actask::HandleResult<Manager>{};
  }
  platform::Awaitable<actask::HandleResult<Manager>> handle(Block b) {
    // Signalled before the wait; the other way round, a test that waits for entered before opening
    // the gate would never get there.
    b.entered->set_value();
    (void)co_await b.open.recv();
    co_return actask::HandleResult<Manager>{};
  }
};
using DealerManager = Manager<0>;
using ResultManager = Manager<1>;

// Builds an acceptor's matcher for one kind. The explicit return type is needed because the two
// returns differ: the untouched envelope for a kind that is not ours, or the unwrapped body with
// its sender.
auto matcher_for(Kind kind) {
  return [kind](PartyMessage<Envelope> m) -> Matched<PartyMessage<std::string>, PartyMessage<Envelope>> {
    // Handing the whole message back lets it still be offered elsewhere; nothing may be moved out
    // of it before this check.
    if (m.message.kind != kind) return m;
    auto [party, envelope] = std::move(m).into_parts();
    return PartyMessage<std::string>(std::move(party), std::move(envelope.body));
  };
}

// Encodes with the same codec that codec_decoder is used to read. The result is dereferenced
// unchecked, so this is for envelopes that are known to encode.
std::vector<std::uint8_t> payload(Kind kind, std::string body) {
  return *encoding::MessageCodec().encode(Envelope{kind, std::move(body)});
}

// A runtime with two recording managers and a router in front of them. Member order matters: the
// runtime is entered and the records exist before the managers are spawned, and the manager
// handles exist before the router clones their senders. Destruction runs the other way, with the
// runtime last.
struct Fixture {
  Runtime rt{4};
  Runtime::EnterGuard enter = rt.enter();
  std::shared_ptr<Received> dealer = std::make_shared<Received>();
  std::shared_ptr<Received> result = std::make_shared<Received>();
  actask::TaskHandler<DealerManager> dealer_handle;
  actask::TaskHandler<ResultManager> result_handle;
  actask::TaskHandler<Router> router;

  // The defaults give roomy queues and the normal decoder; tests shrink the result manager's queue
  // or the per-sender limit, or slow the decoder. No acceptor is added for Kind::Compute, which
  // leaves one kind that decodes but matches nothing.
  explicit Fixture(std::size_t result_capacity = 100, Router::Decoder decoder = Router::codec_decoder(),
                   std::size_t sender_queue_limit = vzk_runtime::router::kSenderQueueLimit)
      : dealer_handle(actask::rt::create_spawn<DealerManager>(
            100, [&](const actask::TaskHandler<DealerManager>&) { return DealerManager{dealer}; })),
        result_handle(actask::rt::create_spawn<ResultManager>(
            result_capacity, [&](const actask::TaskHandler<ResultManager>&) { return ResultManager{result}; })),
        router(Builder(4000)
                   .add_acceptor(vzk_runtime::manager::make_manager_acceptor<PartyMessage<Envelope>>(
                       dealer_handle.sender.clone(), matcher_for(Kind::Dealer)))
                   .add_acceptor(vzk_runtime::manager::make_manager_acceptor<PartyMessage<Envelope>>(
                       result_handle.sender.clone(), matcher_for(Kind::Result)))
                   .sender_queue_limit(sender_queue_limit)
                   .build(std::move(decoder))) {}

  // Puts one message into the router's queue as the transport would. A non-null hold marks the
  // payload as counted by the transport, and its lifetime can be watched from outside. The ASSERT
  // leaves only this function, so a failed send is recorded but the calling test continues.
  void deliver(const PartyId& from, std::vector<std::uint8_t> bytes, bool with_error = false,
               std::shared_ptr<const void> hold = nullptr) {
    transport_provider::ReceiveTransportMessage m{from, std::move(bytes), std::nullopt, std::move(hold)};
    // The error is set beside an intact payload, to show that the payload is routed all the same.
    if (with_error) m.error = transport_provider::TransportError::transport_not_started();
    auto sent = router.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current());
    ASSERT_TRUE(sent.has_value());
  }
};

// Collects warnings from the transport handler's target only, in the order captured, so that other
// components' logs cannot upset exact comparisons.
std::vector<std::string> warnings(testing::support::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture->events(Level::Warn, "vzk_runtime::handlers::transport")) out.push_back(e.message);
  return out;
}

// Log events have no condition variable to wait on, so the capture is read afresh at each check.
// It asks for at least n; tests that need an exact number compare the list afterwards.
bool eventually_warned(testing::support::ScopedCapture& capture, std::size_t n) {
  return vzk_runtime_test::eventually([&] { return warnings(capture).size() >= n; });
}

TEST(Router, EachEnvelopeReachesTheManagerThatTakesItWithItsSender) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  f.deliver(kNode1, payload(Kind::Dealer, "d1"));
  f.deliver(kNode2, payload(Kind::Result, "r1"), true);
  ASSERT_TRUE(f.dealer->wait_for(1));
  ASSERT_TRUE(f.result->wait_for(1));
  EXPECT_EQ(f.dealer->snapshot(), (std::vector<std::pair<PartyId, std::string>>{{kNode1, "d1"}}));
  EXPECT_EQ(f.result->snapshot(), (std::vector<std::pair<PartyId, std::string>>{{kNode2, "r1"}}));
  std::vector<std::string> infos;
  // Each received message is logged inside a span of its own with no parent, so two messages never
  // share a trace through the router.
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::handlers::transport")) {
    infos.push_back(e.message);
    ASSERT_TRUE(e.span);
    EXPECT_EQ(e.span->name, "runtime.handle.transport_message");
    EXPECT_EQ(e.span->parent, nullptr);
  }
  // The two senders are handled independently and may log in either order. Sorting settles it, and
  // the expected list relies on node 1's Base58 text sorting before node 2's.
  std::sort(infos.begin(), infos.end());
  EXPECT_EQ(infos, (std::vector<std::string>{"Received message from " + kNode1.to_base58() + ": Dealer(d1)",
                                             "Received message from " + kNode2.to_base58() + ": Result(r1)"}));
  EXPECT_TRUE(warnings(capture).empty());
}

TEST(Router, WhatCannotBeDecodedOrMatchedIsLoggedAndDropped) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  // Three ways to fail, all from one sender so that the order of warnings is fixed: a kind without
  // an acceptor, an empty payload, and a leading byte the codec does not know.
  f.deliver(kNode1, payload(Kind::Compute, "c"));
  f.deliver(kNode1, {});
  f.deliver(kNode1, {1, 0, 0});
  ASSERT_TRUE(eventually_warned(capture, 3));
  auto w = warnings(capture);
  ASSERT_EQ(w.size(), 3u);
  // Per-sender order holds for failures too.
  EXPECT_EQ(w[0], "Failed to process message: failed to match!");
  EXPECT_EQ(w[1], "Failed to process message: decoding: empty input");
  EXPECT_EQ(w[2], "Failed to process message: decoding: unknown encoding: 1");
  std::size_t received = 0;
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::handlers::transport")) {
    // rfind at position 0 tests for the prefix, and the comparison adds 1 for each hit. The
    // Compute envelope counts because it was decoded and reported before matching failed.
    received += e.message.rfind("Received message from", 0) == 0;
  }
  EXPECT_EQ(received, 1u) << "only the decodable message is reported as received";
  EXPECT_TRUE(f.dealer->snapshot().empty());
  EXPECT_TRUE(f.result->snapshot().empty());

  // The router goes on.
  f.deliver(kNode1, payload(Kind::Dealer, "after"));
  EXPECT_TRUE(f.dealer->wait_for(1));
}

TEST(Router, AFullManagerQueueDropsWithAReportAndLaterMessagesStillRoute) {
  // Gives the result manager a queue of one item, while the dealer keeps its 100.
  Fixture f(1);
  testing::support::ScopedCapture capture(Level::Warn);
  auto [open, gate] = platform::oneshot::channel<int>();
  Block block{std::move(gate)};
  // Taken before the Block is moved into the queue below, after which entered is no longer
  // reachable here.
  auto parked = block.entered->get_future();
  ASSERT_TRUE(f.result_handle.sender.envelope_sender().send(std::move(block), actask::CallerLocation::current()));
  // The manager must have taken the Block out of its queue before the flood starts; otherwise the
  // Block would use up the one place and more than one message would be refused.
  ASSERT_EQ(parked.wait_for(10s), std::future_status::ready);
  // The acceptor's one producer end places the queue's one item and one beyond; the third is refused.
  for (int i = 0; i < 3; ++i) f.deliver(kNode2, payload(Kind::Result, "r" + std::to_string(i)));
  ASSERT_TRUE(eventually_warned(capture, 1));
  EXPECT_EQ(warnings(capture),
            (std::vector<std::string>{"Failed to process message: failed to process message: error forwarding message: "
                                      "send failed because channel is full"}));
  // Same sender as the refused message, so this also shows that a drop does not block the rest of
  // that sender's payloads.
  f.deliver(kNode2, payload(Kind::Dealer, "still routed"));
  ASSERT_TRUE(f.dealer->wait_for(1));
  EXPECT_EQ(f.dealer->snapshot()[0].second, "still routed");
  // Opens the gate. The manager resumes and takes the two messages that found room; r2 was
  // dropped, not postponed, and so does not appear.
  ASSERT_TRUE(std::move(open).send(1).has_value());
  ASSERT_TRUE(f.result->wait_for(2));
  EXPECT_EQ(f.result->snapshot(), (std::vector<std::pair<PartyId, std::string>>{{kNode2, "r0"}, {kNode2, "r1"}}));
}

TEST(Router, WithoutAcceptorsEverythingIsUnmatched) {
  Runtime rt(2);
  // No Fixture here, so the runtime has to be entered by hand before build() and stay entered for
  // the whole test.
  auto enter = rt.enter();
  testing::support::ScopedCapture capture(Level::Warn);
  auto router = Builder(10).build();
  transport_provider::ReceiveTransportMessage m{kNode1, payload(Kind::Dealer, "x"), std::nullopt};
  ASSERT_TRUE(router.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current()));
  ASSERT_TRUE(eventually_warned(capture, 1));
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"Failed to process message: failed to match!"});
}

// A decoder that holds the decode of the message whose body is `held` until `released`, telling
// `entered` when that decode has begun.
Router::Decoder holding_decoder(std::string held, std::shared_future<void> released,
                                std::shared_ptr<std::promise<void>> entered) {
  // The shared future and shared promise keep this closure copyable. Just one payload with the
  // held body may be decoded, because a second set_value on the promise would throw.
  return [held = std::move(held), released, entered, base = Router::codec_decoder()](std::span<const std::uint8_t> bytes) {
    auto decoded = base(bytes);
    if (decoded && decoded->body == held) {
      entered->set_value();
      // This blocks the calling thread rather than suspending a coroutine. The ten-second limit
      // turns a forgotten release into a test failure instead of a hang.
      if (released.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "decode never released";
    }
    return decoded;
  };
}

// A node's message whose decoding takes long still reaches its manager before the same node's
// next message, while another node's messages are not held up.
TEST(Router, MessagesOfOneSenderKeepTheirOrderWhileDecodingOverlaps) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  Router::Decoder slow_decoder = holding_decoder("shares", released, entered);
  Fixture f(100, slow_decoder);
  f.deliver(kNode1, payload(Kind::Dealer, "shares"));
  // Only once the first decode is known to be stuck do the later sends prove anything; without
  // this wait, "shares" might not yet have been picked up.
  ASSERT_EQ(entered->get_future().wait_for(10s), std::future_status::ready);
  f.deliver(kNode1, payload(Kind::Dealer, "result"));
  f.deliver(kNode2, payload(Kind::Dealer, "other node"));
  ASSERT_TRUE(f.dealer->wait_for(1));
  // With "shares" held, "result" has had its chance to overtake and must not have done so; node 2
  // alone gets through.
  EXPECT_EQ(f.dealer->snapshot(), (std::vector<std::pair<PartyId, std::string>>{{kNode2, "other node"}}));
  release->set_value();
  ASSERT_TRUE(f.dealer->wait_for(3));
  auto got = f.dealer->snapshot();
  // Index 0 is node 2's message, so node 1's two follow at 1 and 2 in the order sent.
  EXPECT_EQ(got[1], (std::pair<PartyId, std::string>{kNode1, "shares"}));
  EXPECT_EQ(got[2], (std::pair<PartyId, std::string>{kNode1, "result"}));
}

// A payload nobody counts upstream is not taken while its sender's queue is full: nothing is
// dropped, and since the router takes its channel in order, the next sender's message waits
// behind it too.
TEST(Router, AnUncountedSenderPastItsQueueBoundHoldsTheHandOverAndLosesNothing) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  Router::Decoder slow_decoder = holding_decoder("m0", released, entered);
  // The limit of 3 includes the payload being decoded, so m0, m1 and m2 fit and m3 is the first
  // that does not.
  Fixture f(100, slow_decoder, 3);
  testing::support::ScopedCapture capture(Level::Warn);
  f.deliver(kNode1, payload(Kind::Dealer, "m0"));
  ASSERT_EQ(entered->get_future().wait_for(10s), std::future_status::ready);
  for (int i = 1; i <= 3; ++i) f.deliver(kNode1, payload(Kind::Dealer, "m" + std::to_string(i)));
  f.deliver(kNode2, payload(Kind::Dealer, "other node"));
  // m0 in decoding and m1, m2 queued fill the lane; m3 waits in the channel, node 2 behind it.
  ASSERT_TRUE(eventually_warned(capture, 1));
  // The warning is the sign that the hand-over has stalled, which makes the empty record on the
  // next line meaningful: even node 2's message has not passed.
  EXPECT_NE(warnings(capture)[0].find("full queue"), std::string::npos);
  EXPECT_TRUE(f.dealer->snapshot().empty());
  release->set_value();
  ASSERT_TRUE(f.dealer->wait_for(5));
  // Node 2's place among the five is left open; only node 1's own order is pinned, and the total
  // shows that nothing was lost or doubled.
  auto got = f.dealer->snapshot();
  std::vector<std::string> from_node1;
  for (const auto& [who, body] : got)
    if (who == kNode1) from_node1.push_back(body);
  EXPECT_EQ(from_node1, (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  EXPECT_EQ(got.size(), 5u);
}

// Payloads the transport counts are queued past the bound (the transport holds the sender's
// further requests back): another sender's message is routed and handled while the flooding
// sender's first decode is held, and once it is released every payload of the flood arrives in
// order, none lost, with each count let go after its decode. The flood is reported once.
TEST(Router, ACountedSenderPastItsQueueBoundHoldsUpNoOtherSender) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  Router::Decoder slow_decoder = holding_decoder("m0", released, entered);
  constexpr std::size_t kLimit = 3;
  // Eight payloads against a limit of 3 push the lane well past its bound, so a single report is a
  // real restriction and not just one payload too many.
  constexpr int kFlood = 8;
  Fixture f(100, slow_decoder, kLimit);
  testing::support::ScopedCapture capture(Level::Warn);
  // Weak pointers watch the counts without keeping them alive: each expires when the last holder
  // of the count handed to the router lets go.
  std::vector<std::weak_ptr<const void>> counts;
  // Makes a fresh count for one payload, keeps a weak view of it and gives the owning pointer to
  // the caller.
  auto counted = [&] {
    auto hold = std::make_shared<int>(0);
    counts.push_back(hold);
    return hold;
  };
  f.deliver(kNode1, payload(Kind::Dealer, "m0"), false, counted());
  ASSERT_EQ(entered->get_future().wait_for(10s), std::future_status::ready);
  for (int i = 1; i < kFlood; ++i) f.deliver(kNode1, payload(Kind::Dealer, "m" + std::to_string(i)), false, counted());
  f.deliver(kNode2, payload(Kind::Dealer, "other node"), false, counted());
  ASSERT_TRUE(f.dealer->wait_for(1));
  EXPECT_EQ(f.dealer->snapshot(), (std::vector<std::pair<PartyId, std::string>>{{kNode2, "other node"}}));
  // Sent without a hold, so this payload is uncounted; node 2's lane has room, and node 1's excess
  // must not make it wait.
  EXPECT_TRUE(f.router.sender.envelope_sender().send(
      transport_provider::ReceiveTransportMessage{kNode2, payload(Kind::Dealer, "uncounted"), std::nullopt},
      actask::CallerLocation::current()));
  ASSERT_TRUE(f.dealer->wait_for(2)) << "an uncounted payload of a sender with room is not held up either";
  EXPECT_TRUE(counts.front().lock()) << "the flood's first payload is still being decoded";

  release->set_value();
  // Two messages from node 2 plus the eight of the flood, ten in all.
  ASSERT_TRUE(f.dealer->wait_for(2 + kFlood));
  std::vector<std::string> from_node1;
  for (const auto& [who, body] : f.dealer->snapshot())
    if (who == kNode1) from_node1.push_back(body);
  std::vector<std::string> sent;
  for (int i = 0; i < kFlood; ++i) sent.push_back("m" + std::to_string(i));
  EXPECT_EQ(from_node1, sent);
  // Checked without a further wait, so a count must already be gone when its message has reached
  // the manager; holding it until after the hand-over could fail here.
  for (const auto& count : counts) EXPECT_TRUE(count.expired()) << "a payload's count outlived its decode";
  std::size_t reports = 0;
  for (const auto& w : warnings(capture)) reports += w.find("full queue") != std::string::npos;
  EXPECT_EQ(reports, 1u);
}

// A failed decode keeps its place: the sender's next message waits for the one before it.
TEST(Router, AFailedDecodeOpensTheGateInTurn) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  // Holds the payload "first" while the undecodable one and "third" are queued behind it. A failed
  // decode has no body to compare, hence the check of decoded before the body is read.
  Router::Decoder decoder = [released, entered, base = Router::codec_decoder()](std::span<const std::uint8_t> bytes) {
    auto decoded = base(bytes);
    if (decoded && decoded->body == "first") {
      entered->set_value();
      if (released.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "decode never released";
    }
    return decoded;
  };
  Fixture f(100, decoder);
  f.deliver(kNode1, payload(Kind::Dealer, "first"));
  ASSERT_EQ(entered->get_future().wait_for(10s), std::future_status::ready);
  f.deliver(kNode1, {7});  // undecodable
  f.deliver(kNode1, payload(Kind::Dealer, "third"));
  release->set_value();
  // Two, not three, since the middle payload yields nothing. If its failure left the turn closed,
  // "third" would never arrive and this wait would run out.
  ASSERT_TRUE(f.dealer->wait_for(2));
  auto got = f.dealer->snapshot();
  EXPECT_EQ(got[0].second, "first");
  EXPECT_EQ(got[1].second, "third");
}

// Nothing keeps a router alive but what feeds it: once its handle is gone it stops, and its
// acceptors stop holding the managers' queues open.
TEST(Router, EndsOnceEverythingThatFeedsItIsGone) {
  Fixture f;
  f.deliver(kNode1, payload(Kind::Dealer, "d1"));
  ASSERT_TRUE(f.dealer->wait_for(1));
  // The status handle is cloned first because the router's handle is moved into a scope and
  // destroyed on the next line. The clone must not itself keep the router running, or the wait
  // below would fail.
  auto status = f.router.status_handler.clone();
  { auto gone = std::move(f.router); }
  auto stopped = vzk_runtime_test::run_within(f.rt, status.wait_stopped(), "router stop");
  // There are two layers to check: the outer result comes from run_within and the inner one from
  // wait_stopped itself.
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->has_value());
  // The dealer manager's only other feeder is the fixture's handle: dropping it ends the manager.
  auto manager_status = f.dealer_handle.status_handler.clone();
  { auto gone = std::move(f.dealer_handle); }
  // This has to follow the router's stop: the router's acceptor owns a clone of the dealer's
  // sender, and the manager can end only when that clone is gone too.
  auto manager_stopped = vzk_runtime_test::run_within(f.rt, manager_status.wait_stopped(), "manager stop");
  ASSERT_TRUE(manager_stopped.has_value());
  EXPECT_TRUE(manager_stopped->has_value()) << "the router's acceptor still holds the manager's queue";
}


// Only a sender's first payload asks for a worker; the worker takes the lane oldest first, and a
// sender with nothing left is forgotten.
TEST(SenderLanes, OneWorkerPerSenderTakesItsPayloadsInArrivalOrder) {
  using vzk_runtime::router::detail::Pending;
  using Bytes = std::vector<std::uint8_t>;
  vzk_runtime::router::detail::SenderLanes lanes;
  // A true result tells the caller to start a worker for that sender; false means that one is
  // already responsible for the lane.
  EXPECT_TRUE(lanes.push(kNode1, Pending{{1}, nullptr}));
  EXPECT_TRUE(lanes.push(kNode2, Pending{{9}, nullptr})) << "another sender drains on its own";
  EXPECT_FALSE(lanes.push(kNode1, Pending{{2}, nullptr}));
  EXPECT_EQ(lanes.open_senders(), 2u);

  // Takes everything queued for the sender in one batch, but the lane stays open, as the next push
  // shows.
  auto first = lanes.take(kNode1);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].payload, Bytes{1});
  EXPECT_EQ(first[1].payload, Bytes{2});
  // While the worker hands those over, a newcomer joins its lane instead of asking for a worker.
  EXPECT_FALSE(lanes.push(kNode1, Pending{{3}, nullptr}));
  auto second = lanes.take(kNode1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].payload, Bytes{3});
  // An empty take is what closes the lane, so a worker has to keep taking until it gets nothing.
  // Stopping after a full batch would leave the lane open, and later pushes would return false
  // with no worker to serve them.
  EXPECT_TRUE(lanes.take(kNode1).empty());
  EXPECT_EQ(lanes.open_senders(), 1u);
  EXPECT_TRUE(lanes.push(kNode1, Pending{{4}, nullptr})) << "an idle sender needs a new worker";

  // A worker that ended early gives its lane up: the sender's next payload starts another.
  lanes.abandon(kNode2);
  EXPECT_TRUE(lanes.push(kNode2, Pending{{5}, nullptr}));
  auto restarted = lanes.take(kNode2);
  // One payload, not two: the {9} pushed earlier for this sender was discarded when the lane was
  // abandoned.
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].payload, Bytes{5});
}

}  // namespace router_test
