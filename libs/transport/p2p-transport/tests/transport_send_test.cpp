/*
 * Runs the transport actor in process and checks how a SendTransportMessage is answered for the
 * node's own party and for connected, unknown, unlisted, refusing and half-dialled peers. Tests
 * send through a cloned actor handle, then compare the answer, the recorded metrics and the
 * captured log lines. Retry delays run on the harness's virtual clock while sockets run in real
 * time, so a test that waits for retries must see a timer armed before it moves the clock. Log
 * texts are part of what is checked, so rewording one in the transport can break these tests.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "libp2p/network_behaviour.h"
#include "testing/recording_metrics.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace transport_send_test {

using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;
using transport_provider::TransportError;

std::uint64_t send_errors(ScopedRecordingMetrics& m) { return m->counter("p2p_errors_total", {{"type", "send"}}); }

// Flattens three nested outcomes, checked from the outside in: no answer at all, a request that
// failed on its way through the actor, and a send that the transport answered with an error. A
// layer may be dereferenced only after the one around it has been tested, so the order of the
// checks matters. With a single string, a failed comparison prints the reason.
std::string answer_text(const std::optional<platform::Result<SendAnswer, actask::RequestError>>& answer) {
  if (!answer) return "<no answer>";
  if (!*answer) return "request error: " + answer->error().to_string();
  if (!**answer) return (**answer).error().to_string();
  return "ok";
}

// Moves virtual time to the next deadline whenever at least `sleepers` wait on it, until `done`.
template <class T>
bool drive(platform::VirtualClock& clock, std::future<T>& done, std::function<std::size_t()> sleepers,
           platform::Clock::Duration virtual_bound = 120s) {
  // The virtual bound counts from here, not from zero, because earlier steps may already have
  // moved the clock.
  const auto start = clock.elapsed();
  // If the expected timer is never armed, virtual time stands still and the virtual bound is never
  // reached; this real-time limit ends the loop in that case.
  const auto real_deadline = std::chrono::steady_clock::now() + 4 * kRealBound;
  while (done.wait_for(0s) != std::future_status::ready) {
    // Both limits are tested before the next jump, so the final jump may still carry the clock
    // past the virtual bound.
    if (clock.elapsed() - start > virtual_bound || std::chrono::steady_clock::now() > real_deadline) return false;
    // Jumping with too few sleepers would fire some other timer before the send has armed its own.
    // The short wait lets the loop look at `done` again, and the count is asked for afresh on each
    // round.
    if (clock.wait_for_sleepers(sleepers(), 5ms)) clock.advance_to_next();
  }
  return true;
}

// Lets the single node-discovery tick pass, so that only the sends' timers are left to drive.
std::size_t pass_first_tick(Harness& h, ScopedCapture& capture) {
  // Small steps: the tick's timer may not be armed yet when the first step is taken.
  EXPECT_TRUE(eventually([&] {
    // Reads the tick from a Debug line, so the caller's capture must record at Debug. Checking
    // before advancing keeps the clock still once the tick has been seen.
    if (logged(capture.recorder(), Level::Debug, "Node discovery is disabled")) return true;
    if (h.clock->sleepers() > 0) h.clock->advance(100ms);
    return false;
  }));
  // Whatever else sleeps now keeps sleeping through the test.
  std::size_t base = h.clock->sleepers();
  // Callers wait for this count plus one: the extra sleeper is the retry timer of the send under
  // test.
  return base;
}

TEST(SendTransportMessage, ToOwnPartyGoesToTheInboundChannelUnchanged) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto client = spawn_transport("self");
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // The error has no meaning for the delivery; it is set so that the checks below can tell whether
  // it is carried along.
  const auto error = TransportError::can_not_send_message("x");
  auto answer = run_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{client->party(), {1, 2, 3}, error}),
                       "send to self");
  EXPECT_EQ(answer_text(answer), "ok");
  // Reads without waiting: the message has to be in the inbound channel by the time the send is
  // answered.
  auto received = client->inbound.try_recv();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->sender, client->party());
  EXPECT_EQ(received->payload, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(received->error, error);
  // Local delivery bypasses the network path, so neither the sent counter nor the dial and send
  // log lines may show a trace of it.
  EXPECT_EQ(metrics->counter("p2p_messages_sent_total"), 0u);
  EXPECT_EQ(send_errors(metrics), 0u);
  for (const auto& e : capture->events(Level::Info)) EXPECT_FALSE(e.message.starts_with("Sent message to"));
  for (const auto& e : capture->events(Level::Warn)) EXPECT_FALSE(e.message.starts_with("Starting dial"));
}

TEST(SendTransportMessage, ToAConnectedNodeIsAnsweredByItsAcknowledgement) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Info);
  auto node = spawn_transport("node", [](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0")).peer_type(P2pPeerType::Node);
  });
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  // The node binds to port 0, so its real port is known only once it listens. The boot address
  // needs that port and the peer id, which is why the client is built afterwards.
  auto address = wait_listening(h.rt, *node);
  ASSERT_TRUE(address.has_value());
  const std::string boot = address->to_string() + "/p2p/" + node->peer.to_base58();
  auto client = spawn_transport("client", [&](P2PTransportBuilder b) { return std::move(b).bootnodes({boot}); });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // Sending before the connection is up could take the dial and retry path instead of the one
  // tested here.
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Info, "Connected to: " + node->peer.to_base58()); }));

  const std::vector<std::uint8_t> payload(1000, 7);
  auto answer = run_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{node->party(), payload, std::nullopt}),
                       "send to the node");
  EXPECT_EQ(answer_text(answer), "ok");
  auto received = node->inbound.try_recv();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->sender, client->party());
  EXPECT_EQ(received->payload, payload);
  EXPECT_FALSE(received->error.has_value());
  // Both transports run in this process under one metrics recorder, so a value of 1 means that the
  // two sides together counted the message once.
  EXPECT_EQ(metrics->counter("p2p_messages_sent_total"), 1u);
  EXPECT_EQ(metrics->counter("p2p_messages_acked_total"), 1u);
}

TEST(SendTransportMessage, ToAPeerWithoutAddressesFailsAfterTwentyDeliveries) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto client = spawn_transport("lonely");
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // Taken before the send, so that the baseline cannot include the send's own timer.
  const std::size_t base = pass_first_tick(h, capture);

  const auto stranger = libp2p::PeerId::random();
  const auto sent_at = h.clock->elapsed();
  auto done = start_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(stranger), {1}, std::nullopt}));
  // One sleeper above the baseline means the send is waiting for its next retry. Each such moment
  // is one jump of the clock, so the half minute of delays passes without being waited for.
  ASSERT_TRUE(drive(*h.clock, done, [&] { return base + 1; }));
  const auto answered_at = h.clock->elapsed();
  auto answer = done.get();
  EXPECT_EQ(answer_text(answer), "failed to send message");
  // Twenty deliveries leave nineteen waits between them. With no wait after the first failure and
  // one more step after each later one, that is 0 + 1 + ... + 18 = 171 steps, and 171 steps of 200
  // ms make 34200 ms.
  EXPECT_EQ(answered_at - sent_at, 34200ms);
  EXPECT_EQ(count_messages(capture.recorder(), Level::Warn, "Starting dial to peer: " + stranger.to_base58()), 20u);
  EXPECT_EQ(count_messages(capture.recorder(), Level::Warn,
                           "Connection to peer " + stranger.to_base58() +
                               " failed because we have no addresses for it, retrying later"),
            20u);
  // The twenty failed dials are not counted one by one; only the final answer adds to the send
  // errors.
  EXPECT_EQ(send_errors(metrics), 1u);
}

TEST(SendTransportMessage, OutsideTheWhitelistIsRefusedAtOnce) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  const auto allowed = libp2p::PeerId::random();
  const auto other = libp2p::PeerId::random();
  auto client = spawn_transport("listed", [&](P2PTransportBuilder b) {
    return std::move(b).whitelist({allowed.to_base58()});
  });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  auto answer = run_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(other), {1}, std::nullopt}),
                       "send outside the whitelist");
  // The whitelist is checked before dialling, so the send gets its own error text instead of the
  // general one given after exhausted retries, and no dial line may appear.
  EXPECT_EQ(answer_text(answer), "Tried to dial not whitelisted peer: " + other.to_base58());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Peer " + other.to_base58() + " is not part of whitelist"));
  EXPECT_FALSE(logged(capture.recorder(), Level::Warn, "Starting dial to peer: " + other.to_base58()));
}

TEST(SendTransportMessage, ReceiverThatIsNoPeerIdIsAnsweredAndTheActorRunsOn) {
  Harness h;
  ScopedCapture capture(Level::Error);
  auto client = spawn_transport("invalid");
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  const auto bad = basic_types::PartyId(std::vector<std::uint8_t>{0xff, 0x01});
  auto answer = run_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{bad, {1}, std::nullopt}),
                       "send to a bad party id");
  // A missing answer would mean that the handler failed without replying, so this is checked apart
  // from the text.
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer_text(answer).starts_with("Invalid peer id: ")) << answer_text(answer);
  // The answer goes out before the handler's failure reaches the run loop.
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Error)) {
      // Two separate parts are matched, since the text between them is not what this test is
      // about.
      if (e.message.starts_with("could not dispatch envelope for message") &&
          e.message.find("Invalid peer id: ") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // Still serving: the next request is answered.
  auto listening = run_on(h.rt, listen_addresses(client->handle.sender.clone()), "listen addresses");
  ASSERT_TRUE(listening && *listening);
  // The list is empty because this client was given no address to listen on; what counts is that a
  // reply came at all.
  EXPECT_TRUE((*listening)->empty());
}

// A peer that acknowledges every transport request with `ack`.
platform::Awaitable<void> acknowledging(std::shared_ptr<RawPeer> peer, MessageAck ack, std::shared_ptr<std::atomic<bool>> stop) {
  platform::Notifier wake;
  // Both notifiers are set before the first poll, so that an event arriving between polling and
  // waiting still has something to wake.
  peer->swarm->set_event_notifier(wake);
  peer->behaviour->set_notifier(wake);
  // The flag is read only after a wake-up, so setting it does not by itself end a coroutine that
  // is waiting.
  while (!stop->load()) {
    // Drains every pending event before waiting again, because one wake-up may stand for several
    // events.
    while (auto ev = libp2p::poll_next(*peer->swarm, *peer->behaviour)) {
      // Only the second alternative is unpacked below; the std::get there would throw on another
      // index.
      if (ev->index() != 1) continue;
      auto* t = std::get_if<ComposedEvent::RequestResponseTransport>(&std::get<1>(*ev).value);
      if (!t) continue;
      // Requests alone are answered. Other request-response events are drained and dropped.
      if (auto* req = std::get_if<libp2p::request_response::Request<TransportValueRequest, TransportValueResponse>>(&t->event)) {
        (void)peer->behaviour->request_response_transport.send_response(std::move(req->channel), TransportValueResponse{ack});
      }
    }
    co_await wake.wait();
  }
}

TEST(SendTransportMessage, AnAcknowledgementWithAnErrorFailsTheSend) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Info);
  auto peer = RawPeer::make(h.rt, true);
  peer->listen();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The pump must run before the client connects, as nothing else polls this peer's swarm.
  auto pump = platform::spawn_on(h.rt, acknowledging(peer, MessageAck{TransportError::can_not_send_message(std::nullopt)}, stop));
  auto client = spawn_transport("refused", [&](P2PTransportBuilder b) {
    return std::move(b).bootnodes({peer->dialable().to_string()});
  });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Info, "Connected to: " + peer->peer_id.to_base58()); }));
  auto answer = run_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(peer->peer_id), {1}, std::nullopt}),
                       "send answered with an error");
  // The text is the to_string form of the error in the acknowledgement: a description of nullopt
  // prints as None.
  EXPECT_EQ(answer_text(answer), "cannot send message: None");
  EXPECT_EQ(metrics->counter("p2p_messages_acked_total"), 0u);
  EXPECT_EQ(send_errors(metrics), 1u);
  // Exactly one request goes out: an error in the acknowledgement is a final answer and is not
  // retried, unlike a failed exchange.
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, "Sent message to " + peer->peer_id.to_base58() + " using request id 1"), 1u);
  stop->store(true);
  end_task(h.rt, pump);
  end_peer(h.rt, peer);
}

TEST(SendTransportMessage, APeerThatRefusesTheProtocolEndsTheSendAfterTwentyRequests) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Info);
  auto peer = RawPeer::make(h.rt, false);  // speaks no request-response protocol at all
  peer->listen();
  auto client = spawn_transport("na", [&](P2PTransportBuilder b) {
    return std::move(b).bootnodes({peer->dialable().to_string()});
  });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Info, "Connected to: " + peer->peer_id.to_base58()); }));
  const std::string sent_prefix = "Sent message to " + peer->peer_id.to_base58();
  auto count_prefix = [&](Level level, std::string_view prefix) {
    std::size_t n = 0;
    // Adds the bool as 0 or 1.
    for (const auto& e : capture->events(level)) n += e.message.starts_with(prefix);
    return n;
  };
  // Time moves only once a failed request's retry timer is armed, and only by its delay: moving
  // it further would time out the connection's own exchanges (upgrade, keep-alive, response wait),
  // which run in real time, and turn retries into redials. Other timers may share the retry's
  // deadline, so the retry shows as one more sleep armed there than before it could have been.
  using Duration = platform::Clock::Duration;
  // Converted to the clock's own duration type, so that the targets computed from it compare
  // exactly with armed deadlines.
  const auto step = std::chrono::duration_cast<Duration>(kSendRetryStep);
  // Needs at least one failure, since zero would wrap around. One failure gives no delay, two give
  // one step, three give two steps.
  auto delay_after = [&](std::size_t failures) { return static_cast<long>(failures - 1) * step; };
  const auto real_deadline = std::chrono::steady_clock::now() + 4 * kRealBound;
  std::size_t moved_for = 1;  // the first failure is retried at once
  // The first wait to look for follows the second failure. The baseline is read before the send
  // starts, so a later rise at this deadline can only come after it.
  auto target = h.clock->now() + delay_after(2);
  auto before = h.clock->armed_at(target);
  auto done = start_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(peer->peer_id), {1}, std::nullopt}));
  while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < real_deadline) {
    const auto failed = count_prefix(Level::Warn, "RequestResponseEvent::OutboundFailure");
    // Both signs are needed: the failure is logged before its retry timer is known to be armed,
    // and moving the clock in between would leave the timer set too late.
    if (failed > moved_for && h.clock->armed_at(target) > before) {
      const auto delay = delay_after(failed);
      moved_for = failed;
      // Computes the following retry's deadline as it will be after this move. With two failures
      // the clock moves one step, and the third failure's retry is due two steps after that, so
      // the target is three steps from now.
      target = h.clock->now() + delay + delay_after(failed + 1);
      before = h.clock->armed_at(target);  // the next retry cannot be armed before this move
      h.clock->advance(delay);
    }
    std::this_thread::yield();
  }
  // The loop also ends on the real-time limit. Without this check, get() would then block on an
  // unfinished send.
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer_text(done.get()), "failed to send message");
  const std::size_t requests = count_prefix(Level::Info, sent_prefix);
  // Redials would show up elsewhere; this counts requests actually sent over the open connection.
  EXPECT_EQ(requests, 20u);
  EXPECT_EQ(send_errors(metrics), 21u);  // each failed exchange, then the final answer
  peer->shutdown();
}

TEST(SendTransportMessage, TwoSendsToAPeerBeingDialledStartOneDial) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  // Accepts TCP connections and never speaks, so the dial stays in progress on virtual time.
  boost::asio::ip::tcp::acceptor silent(h.rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto target = libp2p::PeerId::random();
  const std::string boot =
      fmt::format("/ip4/127.0.0.1/tcp/{}/p2p/{}", silent.local_endpoint().port(), target.to_base58());
  // The boot address gives the transport somewhere to dial for this peer, unlike the random peer
  // in the test without addresses.
  auto client = spawn_transport("dialling", [&](P2PTransportBuilder b) { return std::move(b).bootnodes({boot}); });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // Neither future is read, as no answer is expected while the dial hangs.
  auto first = start_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(target), {1}, std::nullopt}));
  auto second = start_on(h.rt, send_to(client->handle.sender.clone(), SendTransportMessage{from_peer_id(target), {2}, std::nullopt}));
  const std::string in_progress = "Dial for peer " + target.to_base58() + " is already in progress";
  // Four lines are more than one per send, so repeated tries are covered too and must not start
  // another dial.
  ASSERT_TRUE(eventually([&] { return count_messages(capture.recorder(), Level::Debug, in_progress) >= 4; }));
  EXPECT_EQ(count_messages(capture.recorder(), Level::Warn, "Starting dial to peer: " + target.to_base58()), 1u);
  // Each send logs that it waits for the connection after it finds the dial in progress, so the
  // two counts meet once the sends have settled; read at one instant they may be one apart.
  const std::string connecting =
      "Connecting to peer " + target.to_base58() + ", will retry sending message again once connected";
  EXPECT_TRUE(eventually([&] {
    return count_messages(capture.recorder(), Level::Info, connecting) ==
           count_messages(capture.recorder(), Level::Debug, in_progress);
  })) << count_messages(capture.recorder(), Level::Info, connecting) << " waits logged for "
      << count_messages(capture.recorder(), Level::Debug, in_progress) << " dials found in progress";
}

}  // namespace transport_send_test
}  // namespace p2p_transport::test
