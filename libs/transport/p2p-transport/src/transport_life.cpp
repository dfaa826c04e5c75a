/*
 * Carries the transport from opening its listeners to closing its network. Starting opens the
 * listeners, then dials the bootnodes. The run loop then takes stop signals, discovery ticks,
 * queued messages and swarm events one at a time and awaits each handler before the next, so
 * handlers started by the loop do not overlap. A tick looks up one peer, or dials the bootnodes
 * again when no peer is connected. Stopping answers the waiting requests with an error before the
 * swarm and the behaviours are shut down and joined.
 */
#include <algorithm>
#include <atomic>
#include <random>

#include <fmt/format.h>

#include "actask/caller_location.h"
#include "actask/envelope.h"
#include "p2p_transport/p2p_error.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/utils.h"
#include "platform/in_span.h"
#include "platform/notifier.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

constexpr const char* kLifeTarget = "p2p_transport::transport";
constexpr const char* kRunnerTarget = "p2p_transport::runner";

// Returns null when Info tracing is off, which spares building the diagnostic text on every call.
platform::tracing::SpanRef life_span(const P2PTransport& transport, std::string name) {
  if (!platform::tracing::enabled(platform::tracing::Level::Info)) return nullptr;
  return platform::tracing::make_span(std::move(name), {platform::tracing::field("self", transport.diagnostic())});
}

// Each thread seeds its own generator on first use, so no lock is needed.
std::mt19937_64& thread_rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

// Two addresses a and b give "{a, b}", and an empty list gives "{}". In the format string the
// doubled braces print as literal ones around the inner placeholder.
std::string debug_addresses(const std::vector<libp2p::Multiaddr>& addresses) {
  std::vector<std::string> texts;
  for (const auto& a : addresses) texts.push_back(a.to_string());
  return fmt::format("{{{}}}", fmt::join(texts, ", "));
}

// The flag is set before the notification, and the release store pairs with the acquire load in
// the run loop. The other way round, the loop could wake, find the flag still false and go back to
// waiting. The arguments are taken by value because the spawned task outlives the call that made
// it.
platform::Awaitable<void> tick_timer(platform::Clock::Duration delay, std::shared_ptr<std::atomic<bool>> fired,
                                     platform::Notifier wake) {
  co_await platform::current_runtime().clock().sleep_for(delay);
  fired->store(true, std::memory_order_release);
  wake.notify();
}

}  // namespace

// Each of the three address sources may be absent and is then skipped. The first one that cannot
// be parsed or listened on ends the method with its error. The configured external addresses are
// added without the reachability check that the listen addresses go through.
platform::Result<void, platform::Error> P2PTransport::start_listening() {
  if (auto text = connection_mode.listen_address()) {
    auto address = utils::parse_multiaddr(*text);
    if (!address) return platform::fail(platform::Error(address.error().to_string()));
    TAVRIX_INFO(kLifeTarget, "Starting to listen on {}", *address);
    if (utils::is_reachable_address(*address)) swarm->add_external_address(*address);
    auto listening = swarm->listen(*address);
    if (!listening) {
      TAVRIX_ERROR(kLifeTarget, "Failed to listen on address {}: {}", *address, listening.error().to_string());
      return platform::fail(platform::Error(listening.error().to_string()));
    }
  }
  if (ws_listen_address) {
    TAVRIX_INFO(kLifeTarget, "Starting websocket listen on {}", *ws_listen_address);
    if (utils::is_reachable_address(*ws_listen_address)) swarm->add_external_address(*ws_listen_address);
    auto listening = swarm->listen(*ws_listen_address);
    if (!listening) {
      TAVRIX_ERROR(kLifeTarget, "Failed to listen on websocket address {}: {}", *ws_listen_address,
                   listening.error().to_string());
      return platform::fail(platform::Error(listening.error().to_string()));
    }
  }
  if (external_addresses) {
    TAVRIX_INFO(kLifeTarget, "Adding external addresses: {}", debug_addresses(*external_addresses));
    for (const auto& address : *external_addresses) swarm->add_external_address(address);
  }
  return {};
}

// Bootnodes are dialled only once listening has succeeded. A listen error is returned as it is,
// and register_node does not run.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::start() {
  TAVRIX_INFO(kLifeTarget, "Starting P2P transport");
  auto listening = start_listening();
  if (!listening) {
    TAVRIX_ERROR(kLifeTarget, "Failed to start P2P transport: {}", listening.error().to_string());
    co_return listening;
  }
  co_return register_node();
}

// Replies go out before the network is closed, so callers do not have to wait for the connections
// to end.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::stop() {
  using discovery::error::QueryFailure;
  using discovery::error::RegistrationFailure;
  // Here and below, the exchange leaves an empty map in the member and the loop walks the detached
  // one. A change to the member cannot disturb the iteration, and a second stop finds nothing left
  // to answer.
  for (auto& [id, pending] : std::exchange(pending_request_value_kad, {})) {
    std::move(pending.reply).send(platform::fail(QueryFailure::query_interrupted()));
  }
  for (auto& [id, pending] : std::exchange(pending_request_transport, {})) {
    std::move(pending.reply).send(platform::fail(platform::Error("transport stopped")));
  }
  for (auto& [id, reply] : std::exchange(pending_register_kad, {})) {
    std::move(reply).send(platform::fail(RegistrationFailure{"transport stopped"}));
  }
  for (auto& [id, pending] : std::exchange(pending_request_value_discover, {})) {
    std::move(pending.reply).send(platform::fail(QueryFailure::query_interrupted()));
  }
  for (auto& [id, gathering] : std::exchange(gathering_providers, {})) {
    std::move(gathering.request.reply).send(platform::fail(QueryFailure::query_interrupted()));
  }
  for (auto& [id, gathering] : std::exchange(fetching_from_providers, {})) {
    std::move(gathering.request.reply).send(platform::fail(QueryFailure::query_interrupted()));
  }
  provider_fetches.clear();
  co_await close_network();
  co_return HandleResult{};
}

// The network is closed while this object still owns it, because the default handling then takes
// the transport by move.
platform::Awaitable<actask::OnError<P2PTransport>> P2PTransport::on_error(P2PTransport self,
                                                                          actask::TaskError<P2PTransport> error) {
  co_await self.close_network();
  co_return co_await actask::default_on_error(std::move(self), std::move(error));
}

// Does nothing unless both the swarm and the behaviour exist. Both are told to shut down before
// either is awaited, so they wind down together.
platform::Awaitable<void> P2PTransport::close_network() {
  if (!swarm || !behaviour) co_return;
  behaviour->shutdown();
  swarm->shutdown();
  // The swarm first: its connections hand inbound streams to the behaviours until they end.
  co_await swarm->join();
  co_await behaviour->join();
}

// Runs at start and again on a discovery tick that finds no connected peer, so it has to be
// repeatable. A bootnode address without a usable peer id fails the whole call, while a refused
// dial or bootstrap is only logged.
platform::Result<void, platform::Error> P2PTransport::register_node() {
  auto span = life_span(*this, "transport.p2p.register_node");
  platform::tracing::SpanGuard in(span);
  // The copy is shuffled so that the configured order stays as it was and each call can dial in a
  // different order.
  auto shuffled = bootnodes;
  std::shuffle(shuffled.begin(), shuffled.end(), thread_rng());
  for (const auto& address : shuffled) {
    auto peer = utils::try_from_multiaddr(address);
    if (!peer) {
      return platform::fail(platform::Error(P2PError::multiaddr_parsing_error(peer.error().to_string()).to_string()));
    }
    if (*peer == peer_id) {
      TAVRIX_INFO(kLifeTarget, "Skipping bootnode connection to ourselves");
      continue;
    }
    // The condition makes the swarm skip the dial when this peer is already connected, which
    // matters on repeated calls.
    auto requested = request_connect(libp2p::DialOpts{*peer, {address}, libp2p::DialCondition::Disconnected});
    if (!requested) {
      TAVRIX_INFO(kLifeTarget, "Could not send connection request to bootnode {}: {}", *peer, requested.error().to_string());
    }
    // Independent of the dial result: a bootnode whose request was refused still becomes known to
    // kademlia.
    if (utils::is_reachable_address(address)) behaviour->kad_behaviour->add_address(*peer, address);
  }
  if (!bootnodes.empty()) {
    auto bootstrap = behaviour->kad_behaviour->bootstrap();
    if (!bootstrap) {
      TAVRIX_WARN(kLifeTarget, "Could not bootstrap node {}: {}", peer_id, libp2p::kad::to_string(bootstrap.error()));
    }
  }
  return {};
}

// The new list replaces the old one instead of extending it. It is built aside first, so one party
// that is not a valid base58 peer id returns an error and leaves the earlier targets untouched.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(discovery::ScheduleNodeDiscovery message) {
  auto span = life_span(*this, "transport.p2p.handle.schedule_node_discovery.query");
  platform::tracing::SpanGuard in(span);
  std::vector<libp2p::PeerId> targets;
  targets.reserve(message.parties.size());
  for (const auto& text : message.parties) {
    auto peer = libp2p::PeerId::from_base58(text);
    if (!peer) co_return platform::fail(platform::Error(std::string(libp2p::to_string(peer.error()))));
    targets.push_back(std::move(*peer));
  }
  node_discovery_targets = std::move(targets);
  co_return HandleResult{};
}

// Starts at most one lookup per tick and does not wait for its result, which arrives later as a
// kademlia event.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(NodeDiscoveryEvent) {
  auto span = life_span(*this, "transport.p2p.handle.node_discovery_event.query");
  platform::tracing::SpanGuard in(span);
  if (swarm->connected_peers().empty()) {
    TAVRIX_INFO(kLifeTarget, "Not connected to any node, retrying to register");
    co_return register_node();
  }
  // Targets are taken from the back: A, B, C are looked up as C, B, A on three ticks. After that
  // each tick uses a random id, which keeps exploring the network.
  libp2p::PeerId target = libp2p::PeerId::random();
  if (!node_discovery_targets.empty()) {
    target = std::move(node_discovery_targets.back());
    node_discovery_targets.pop_back();
  }
  const auto query = behaviour->kad_behaviour->get_closest_peers(target.to_bytes());
  TAVRIX_INFO(kLifeTarget, "Started GetClosestPeers query with id: QueryId({}) for peer id {}", query, target);
  co_return HandleResult{};
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(
    ListenAddressesRequest, actask::Reply<std::vector<libp2p::Multiaddr>> reply) {
  auto span = life_span(*this, "transport.p2p.handle.listen_addresses.query");
  platform::tracing::SpanGuard in(span);
  std::move(reply).send(swarm->listen_addresses());
  co_return HandleResult{};
}

platform::Awaitable<actask::RunResult<P2PTransport>> SwarmAcTaskRunner::run(
    P2PTransport& transport, platform::queue::Receiver<actask::BoxedEnvelope<P2PTransport>>& messages,
    platform::queue::Receiver<actask::StopSignal>& stop, const std::string& id) {
  // The lambda captures nothing and gets pointers as arguments, which are copied into its
  // coroutine frame. Captures would live in the temporary closure, which is gone once this
  // function returns, while the coroutine may still be suspended. The objects pointed to must
  // outlive the run.
  auto* t = &transport;
  auto* m = &messages;
  auto* s = &stop;
  const std::string* name = &id;
  return [](P2PTransport* transport, platform::queue::Receiver<actask::BoxedEnvelope<P2PTransport>>* messages,
            platform::queue::Receiver<actask::StopSignal>* stop,
            const std::string* id) -> platform::Awaitable<actask::RunResult<P2PTransport>> {
    using Envelope = actask::BoxedEnvelope<P2PTransport>;
    // All sources share one notifier, so a single wait covers them. It is attached before the
    // first poll.
    platform::Notifier wake;
    stop->set_notifier(wake);
    messages->set_notifier(wake);
    transport->swarm->set_event_notifier(wake);
    transport->behaviour->set_notifier(wake);

    // The message name is read first because the envelope is moved into the dispatch. A handler's
    // error is logged and does not end the loop.
    auto dispatch = [&](Envelope envelope, const char* failure_text) -> platform::Awaitable<void> {
      const std::string_view msg_name = envelope->get_msg_name();
      auto handled = co_await actask::dispatch_envelope(std::move(envelope), *transport);
      if (!handled) TAVRIX_ERROR(kRunnerTarget, "{} {}: {}", failure_text, msg_name, handled.error().to_string());
    };

    const auto arm = [&](std::shared_ptr<std::atomic<bool>> fired) {
      return platform::spawn(tick_timer(kNodeDiscoveryStep, std::move(fired), wake));
    };
    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::optional<platform::JoinHandle<void>> timer = arm(fired);
    // The order of the checks is the priority: stop, tick, queued message, swarm event. Each
    // handled item goes back to the top, so a stop signal is noticed between any two items, and
    // swarm events are polled only when the queue has nothing ready.
    for (;;) {
      if (stop->poll()) break;  // a stop signal, or every stop sender gone
      if (timer && fired->load(std::memory_order_acquire)) {
        // With discovery disabled the timer is not armed again, so this branch runs once and no
        // further ticks come during this run.
        timer.reset();
        if (transport->node_discovery_mode == NodeDiscoveryMode::Disabled) {
          TAVRIX_DEBUG(kRunnerTarget, "Node discovery is disabled");
        } else {
          TAVRIX_DEBUG(kRunnerTarget, "Node discovery tick in task {}", *id);
          Envelope tick = std::make_unique<actask::Envelope<NodeDiscoveryEvent, P2PTransport>>(
              NodeDiscoveryEvent{}, platform::tracing::current_span(), actask::CallerLocation::current());
          co_await dispatch(std::move(tick), "could not dispatch envelope in node discovery for message");
          // A fresh flag is needed because the old one stays true. Arming after the dispatch
          // counts the step from the end of the handling: with a step of 10 s and 3 s of handling,
          // ticks come 13 s apart and cannot pile up.
          fired = std::make_shared<std::atomic<bool>>(false);
          timer = arm(fired);
        }
        continue;
      }
      if (auto next = messages->poll()) {
        // The outer value says that the poll had an answer; an answer without an envelope ends the
        // loop.
        if (!*next) break;
        TAVRIX_DEBUG(kRunnerTarget, "Received message in task {}", *id);
        co_await dispatch(std::move(**next), "could not dispatch envelope for message");
        continue;
      }
      // Swarm events are wrapped as envelopes so that they take the same dispatch path and error
      // logging as queued messages.
      if (auto event = libp2p::poll_next(*transport->swarm, *transport->behaviour)) {
        Envelope wrapped = std::make_unique<actask::Envelope<TransportSwarmEvent, P2PTransport>>(
            std::move(*event), platform::tracing::current_span(), actask::CallerLocation::current());
        TAVRIX_DEBUG(kRunnerTarget, "Received message in task {}", *id);
        co_await dispatch(std::move(wrapped), "could not dispatch envelope for message");
        continue;
      }
      // Reached only when no source had anything ready.
      co_await wake.wait();
    }
    TAVRIX_DEBUG(kRunnerTarget, "Stopping run loop for task {}", *id);
    // The timer is aborted and joined so that its task does not outlive the run. It is empty here
    // if discovery was disabled and its tick has already passed.
    if (timer) {
      timer->abort();
      (void)co_await timer->join();
    }
    co_return actask::RunResult<P2PTransport>{};
  }(t, m, s, name);
}

}  // namespace p2p_transport

// Explicit instantiation: the spawn code for this transport is generated in this translation unit,
// where others can link to it.
template void actask::rt::spawn<p2p_transport::P2PTransport>(
    actask::TaskHandlerReceiver<p2p_transport::P2PTransport> receiver, p2p_transport::P2PTransport actor);
