/*
 * Connects a running transport actor with a bare peer over loopback and checks when an inbound
 * request is acknowledged: once its message is in the hand-over channel, and not at all if that
 * channel is closed. InboundSetup starts the transport, connects the Requester and sends its
 * requests. Requester::pump polls the peer's swarm in a task of its own and records the outcomes
 * under a mutex, where the test thread polls them. A test must call start() before it sends a
 * request.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "libp2p/network_behaviour.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace transport_inbound_test {

using testing::support::ScopedCapture;
namespace rr = libp2p::request_response;

// A peer that sends transport requests and records what comes back.
struct Requester {
  // Set by start() before the pump is spawned, because the pump dereferences it at once.
  std::shared_ptr<RawPeer> peer;
  // Guards acked and failed, which the pump writes and the test thread reads. The stop flag is
  // atomic and needs no lock.
  std::mutex mutex;
  std::vector<rr::RequestId> acked;
  std::vector<rr::RequestId> failed;
  std::atomic<bool> stop{false};

  // Takes the shared pointer by value, so the coroutine's frame keeps the Requester alive as long
  // as the task runs. Each round handles events until none is left and then sleeps until the
  // notifier wakes it; the stop flag is read once per round.
  static platform::Awaitable<void> pump(std::shared_ptr<Requester> self) {
    platform::Notifier wake;
    // poll_next draws on both the swarm and the behaviour, so both get the same notifier. If one
    // were left out, the loop could sleep on while that one had events waiting.
    self->peer->swarm->set_event_notifier(wake);
    self->peer->behaviour->set_notifier(wake);
    while (!self->stop.load()) {
      while (auto ev = libp2p::poll_next(*self->peer->swarm, *self->peer->behaviour)) {
        // Alternative 1 holds the behaviour's events; swarm events such as connections are of no
        // interest here.
        if (ev->index() != 1) continue;
        auto* t = std::get_if<ComposedEvent::RequestResponseTransport>(&std::get<1>(*ev).value);
        if (!t) continue;
        // Held only for this pass of the loop body, so the coroutine does not suspend with the
        // mutex locked.
        std::lock_guard lock(self->mutex);
        if (auto* r = std::get_if<rr::Response<TransportValueResponse>>(&t->event)) {
          // A response whose ack carries an error is counted in neither list.
          if (!r->response.ack.error) self->acked.push_back(r->id);
        } else if (auto* f = std::get_if<rr::OutboundFailure>(&t->event)) {
          self->failed.push_back(f->id);
        }
      }
      co_await wake.wait();
    }
  }

  std::size_t acked_count() {
    std::lock_guard lock(mutex);
    return acked.size();
  }
  std::size_t failed_count() {
    std::lock_guard lock(mutex);
    return failed.size();
  }
};

// A coroutine so that run_on can execute the call on the runtime, where the pump also uses the
// behaviour, and not on the test thread.
platform::Awaitable<rr::RequestId> send_request(std::shared_ptr<RawPeer> peer, libp2p::PeerId to,
                                               std::vector<std::uint8_t> payload) {
  co_return peer->behaviour->request_response_transport.send_request(to, TransportValueRequest{std::move(payload)});
}

struct InboundSetup {
  // Declared first and so destroyed last: the transport and the pump's handle go while the runtime
  // still exists.
  Harness h;
  std::optional<Spawned> transport;
  std::shared_ptr<Requester> requester = std::make_shared<Requester>();
  std::optional<platform::JoinHandle<void>> pump;

  // The capacity is that of the channel on which the transport hands over inbound messages. The
  // function returns void because the ASSERT macros require it.
  void start(std::size_t capacity) {
    // Port 0 lets the system choose a free port, so the address to dial has to come from
    // wait_listening.
    auto spawned = spawn_transport("inbound", [](P2PTransportBuilder b) {
      return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0"));
    }, capacity);
    ASSERT_TRUE(spawned.has_value()) << spawned.error().to_string();
    transport.emplace(std::move(*spawned));
    auto address = wait_listening(h.rt, *transport);
    ASSERT_TRUE(address.has_value());
    requester->peer = RawPeer::make(h.rt, true);
    // The pump is what polls the peer's swarm, so it is started before the dial that it has to
    // carry through.
    pump.emplace(platform::spawn_on(h.rt, Requester::pump(requester)));
    ASSERT_TRUE(requester->peer->swarm->dial(libp2p::DialOpts{transport->peer, {*address}}).has_value());
    ASSERT_TRUE(eventually([&] { return requester->peer->swarm->is_connected(transport->peer); }));
  }

  // Returns once the request has been passed to the behaviour. Its outcome arrives later through
  // the pump.
  void request(std::vector<std::uint8_t> payload) {
    ASSERT_TRUE(run_on(h.rt, send_request(requester->peer, transport->peer, std::move(payload)), "request").has_value());
  }

  ~InboundSetup() {
    // The pump is ended before the peer, so that nothing polls the swarm while it is taken down.
    // The checks cover a start() that returned early.
    requester->stop.store(true);
    if (pump) end_task(h.rt, *pump);
    if (requester->peer) end_peer(h.rt, requester->peer);
  }
};

TEST(InboundTransportMessage, IsHandedOverBeforeItIsAcknowledged) {
  InboundSetup s;
  ScopedCapture capture(Level::Debug);
  s.start(1);
  // Fill the one-place channel with messages to ourselves: the transport's end places one item
  // beyond the capacity and is then held back until an item is taken.
  for (std::uint8_t n : {8, 9}) {
    auto own = run_on(s.h.rt, send_to(s.transport->handle.sender.clone(), SendTransportMessage{s.transport->party(), {n}, std::nullopt}),
                      "send to self");
    ASSERT_TRUE(own && *own && **own);
  }

  const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5};
  s.request(payload);
  // The transport now waits for room; nothing may be acknowledged yet.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Debug)) {
      if (e.message.starts_with("Constructed message: ")) return true;
    }
    return false;
  }));
  // The log line above shows that the request has reached the actor, so a count of zero means the
  // ack is held back and not that the request is still on its way.
  EXPECT_EQ(s.requester->acked_count(), 0u);
  EXPECT_FALSE(logged(capture.recorder(), Level::Debug, "Sent auto ack to peer " + s.requester->peer->peer_id.to_base58()));

  auto first = s.transport->inbound.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, std::vector<std::uint8_t>{8});
  // Taking 8 leaves 9 in the one-place channel and lets the request's message in. The ack comes
  // while both are still unread, so it depends on the hand-over and not on someone reading the
  // message.
  ASSERT_TRUE(eventually([&] { return s.requester->acked_count() == 1; }));
  auto queued = s.transport->inbound.try_recv();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->payload, std::vector<std::uint8_t>{9});
  auto second = s.transport->inbound.try_recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sender, from_peer_id(s.requester->peer->peer_id));
  EXPECT_EQ(second->payload, payload);
  EXPECT_FALSE(second->error.has_value());
  EXPECT_TRUE(eventually(
      [&] { return logged(capture.recorder(), Level::Debug, "Sent auto ack to peer " + s.requester->peer->peer_id.to_base58()); }));
}

// A request's bytes count against the process's inbound budget until whoever takes the handed-over
// message lets it go, not only while the transport holds it.
TEST(InboundTransportMessage, ItsBytesStayCountedUntilTheHandedOverMessageIsLetGo) {
  InboundSetup s;
  s.start(4);
  // One budget serves the whole process, so the final check for zero needs every other inbound
  // message to be gone too.
  const auto budget = rr::InboundBudget::process();
  const std::vector<std::uint8_t> payload(100 * 1024, 7);
  s.request(payload);
  std::optional<transport_provider::ReceiveTransportMessage> handed;
  ASSERT_TRUE(eventually([&] {
    // Moving the message into handed keeps it, and the bytes it accounts for, alive beyond this
    // lambda.
    if (auto m = s.transport->inbound.try_recv()) handed.emplace(std::move(*m));
    return handed.has_value();
  }));
  EXPECT_EQ(handed->payload, payload);
  EXPECT_GE(budget->in_use(), payload.size());
  ASSERT_TRUE(eventually([&] { return s.requester->acked_count() == 1; }));
  EXPECT_GE(budget->in_use(), payload.size()) << "the acknowledgement let the bytes go";
  handed.reset();
  EXPECT_TRUE(eventually([&] { return budget->in_use() == 0; }));
}

// Moving the receiver into a block's local variable destroys it at the end of that block, which
// closes the channel under a running actor. The second request is sent only after the first
// failure is logged, so a count of 2 shows that the actor outlived the first.
TEST(InboundTransportMessage, AClosedChannelGetsNoAcknowledgementAndTheActorGoesOn) {
  InboundSetup s;
  ScopedCapture capture(Level::Error);
  s.start(10);
  { [[maybe_unused]] auto gone = std::move(s.transport->inbound); }
  const std::string failure = "Failed to handle message: send failed because receiver is gone";
  s.request({1});
  ASSERT_TRUE(eventually([&] { return count_messages(capture.recorder(), Level::Error, failure) == 1; }));
  s.request({2});
  ASSERT_TRUE(eventually([&] { return count_messages(capture.recorder(), Level::Error, failure) == 2; }));
  EXPECT_EQ(s.requester->acked_count(), 0u);
  // Still serving its queue.
  auto listening = run_on(s.h.rt, listen_addresses(s.transport->handle.sender.clone()), "listen addresses");
  ASSERT_TRUE(listening && *listening);
  EXPECT_FALSE((*listening)->empty());
}

}  // namespace transport_inbound_test
}  // namespace p2p_transport::test
