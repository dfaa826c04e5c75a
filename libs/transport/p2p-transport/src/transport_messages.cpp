/*
 * Carries application messages between peers over libp2p and reacts to what the swarm reports. A
 * send needs a connection first: if there is none, a dial is started and the send goes back for a
 * later retry. Once a request is sent, its message and reply wait in pending_request_transport
 * under the request id, until a swarm event brings the response or the failure for that id.
 * Incoming requests go to transport_sender and are acknowledged afterwards. The sending side fills
 * dialing_peers and the connection events clear it, so both halves must agree on when a dial is
 * over.
 */
#include <fmt/format.h>

#include <algorithm>

#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/p2p_error.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/transport_message_codec.h"
#include "p2p_transport/utils.h"
#include "platform/in_span.h"
#include "platform/tracing.h"
#include "transport_provider/transport_error.h"

namespace p2p_transport {

namespace {

constexpr const char* kMessagesTarget = "p2p_transport::transport";

using transport_provider::ReceiveTransportMessage;
using transport_provider::SendTransportMessage;
using Retry = actask::RetryResponse<SendTransportMessage, SendAnswer>;
using RetryResult = platform::Result<Retry, platform::Error>;

// Returns a null span when Info is off, which skips formatting the transport's own field. The
// caller's extra fields are built before this check, so their cost is paid either way.
platform::tracing::SpanRef handler_span(const P2PTransport& transport, std::string name,
                                        std::vector<platform::tracing::Field> extra = {}) {
  if (!platform::tracing::enabled(platform::tracing::Level::Info)) return nullptr;
  std::vector<platform::tracing::Field> fields{platform::tracing::field("self", transport.diagnostic())};
  for (auto& f : extra) fields.push_back(std::move(f));
  return platform::tracing::make_span(std::move(name), std::move(fields));
}

// Lets the send handler, which is a plain function and not a coroutine, return a result it already
// has. Its checks, dial and request therefore run as soon as it is called, not when the result is
// awaited.
platform::Awaitable<RetryResult> ready(RetryResult r) { co_return r; }

// Message and reply are taken by value so that they live in the coroutine frame while the send is
// suspended. The transport is only a raw pointer and has to outlive the coroutine.
platform::Awaitable<RetryResult> hand_to_myself(P2PTransport* self, SendTransportMessage message,
                                                actask::Reply<SendAnswer> reply) {
  // Named first: GCC 12 mishandles aggregate temporaries inside a co_await expression.
  ReceiveTransportMessage local{std::move(message.receiver), std::move(message.payload), std::move(message.error)};
  auto sent = co_await self->transport_sender.send(std::move(local));
  if (sent) {
    // A local message counts as sent once transport_sender has taken it; there is no
    // acknowledgement to wait for and no pending entry.
    std::move(reply).send(SendAnswer{});
  } else {
    // The failure goes to the caller through the reply and the handler still reports done, so a
    // failed local hand-over is not retried.
    std::move(reply).send(platform::fail(platform::Error(fmt::format("failed to send to myself: {}", sent.error().to_string()))));
  }
  co_return Retry::done();
}

// Spells out the fields of three event types and falls back to the bare type name for the others,
// so a new event type compiles without a branch of its own.
std::string swarm_event_debug(const libp2p::SwarmEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, libp2p::IncomingConnectionError>) {
          return fmt::format("IncomingConnectionError {{ remote_address: {}, error: {} }}", e.remote_address, e.error);
        } else if constexpr (std::is_same_v<E, libp2p::ListenerClosed>) {
          return fmt::format("ListenerClosed {{ listener: {}, reason: {} }}", e.listener, e.reason);
        } else if constexpr (std::is_same_v<E, libp2p::Dialing>) {
          return fmt::format("Dialing {{ peer: {} }}", e.peer ? e.peer->to_base58() : std::string("None"));
        } else {
          return std::string(actask::util::type_name_short<E>());
        }
      },
      event);
}

}  // namespace

// Answers from the state known now and does not wait for a connection. The order of checks
// matters: the whitelist comes first, so a peer that is missing from it is refused even while a
// connection to it is open. Dialing covers both a dial started here and one already running.
platform::Result<RequestConnectStatus, RequestConnectError> P2PTransport::request_connect(libp2p::DialOpts options) {
  auto span = handler_span(*this, "transport.p2p.request_connect");
  platform::tracing::SpanGuard in(span);
  if (!options.peer) return platform::fail(RequestConnectError::no_peer_id());
  // Copied because options is moved into the dial below, while the peer is still needed afterwards
  // to record it.
  const libp2p::PeerId peer = *options.peer;
  // Without a whitelist every peer may be dialled; a whitelist that is present but empty lets none
  // through.
  if (whitelist && !whitelist->contains(peer)) {
    TAVRIX_WARN(kMessagesTarget, "Peer {} is not part of whitelist", peer);
    return RequestConnectStatus::NotWhitelisted;
  }
  if (swarm->is_connected(peer)) {
    TAVRIX_DEBUG(kMessagesTarget, "Already connected to peer: {}", peer);
    return RequestConnectStatus::Connected;
  }
  // The set holds the dials begun by this method; asking the swarm as well catches dials that were
  // begun elsewhere.
  if (dialing_peers.contains(peer) || swarm->is_dialing(peer)) {
    TAVRIX_DEBUG(kMessagesTarget, "Dial for peer {} is already in progress", peer);
    return RequestConnectStatus::Dialing;
  }
  TAVRIX_WARN(kMessagesTarget, "Starting dial to peer: {}", peer);
  auto dialed = swarm->dial(std::move(options));
  if (!dialed) return platform::fail(RequestConnectError::dial(platform::Error(dialed.error().to_string())));
  // Recorded only after the swarm has accepted the dial, so a refused dial leaves no entry and the
  // next attempt can dial again. The entry goes away on an outbound connection or on a connection
  // error that names the peer.
  dialing_peers.insert(peer);
  return RequestConnectStatus::Dialing;
}

// One attempt at sending. Each path either answers the reply, parks it in
// pending_request_transport or hands it back inside a retry, so the caller is not left without an
// owner for its answer.
platform::Awaitable<RetryResult> P2PTransport::handle(SendTransportMessage message, std::uint64_t retries,
                                                      actask::Reply<SendAnswer> reply) {
  auto span = handler_span(*this, "transport.p2p.handle_with_response_and_retry.transport_message",
                           {platform::tracing::field("msg", transport_provider::debug_string(message)),
                            platform::tracing::field("retries", std::to_string(retries))});
  platform::tracing::SpanGuard in(span);
  const auto delay = retry_delay(kSendRetryStep, retries, time_scale);

  auto peer = to_peer_id(message.receiver);
  if (!peer) {
    const std::string text = peer.error().to_string();
    // The error is both sent to the caller and returned from the handler, hence the text is kept
    // and wrapped twice. A receiver that can't be turned into a peer id is not retried.
    std::move(reply).send(platform::fail(platform::Error(text)));
    return ready(platform::fail(platform::Error(text)));
  }
  // Compared before request_connect, so a message to this node involves neither the whitelist nor
  // a dial. The guard above ends when this function returns, so the coroutine is wrapped to run in
  // the span.
  if (*peer == peer_id) return platform::in_span(span, hand_to_myself(this, std::move(message), std::move(reply)));

  auto status = request_connect(libp2p::DialOpts{*peer, {}, libp2p::DialCondition::Disconnected});
  if (!status) {
    const auto* cause = status.error().source() ? &*status.error().source() : nullptr;
    // The dial error has been flattened to text in request_connect, so its kind can only be
    // recognised by comparing the start of that text. The outcome decides the log line alone: both
    // branches retry.
    if (status.error().kind() == RequestConnectError::Kind::Dial && cause &&
        cause->to_string().starts_with(libp2p::DialError{libp2p::DialError::Kind::NoAddresses, {}}.to_string())) {
      TAVRIX_WARN(kMessagesTarget, "Connection to peer {} failed because we have no addresses for it, retrying later", *peer);
    } else {
      TAVRIX_WARN(kMessagesTarget, "Connection request failed for peer {}: {}, retrying later", *peer,
                  status.error().to_string());
    }
    return ready(Retry::retry(std::move(message), std::move(reply), delay));
  }
  switch (*status) {
    case RequestConnectStatus::Connected: {
      // The payload is not moved out, because the complete message is stored below and is needed
      // again if the exchange fails.
      const auto id = behaviour->request_response_transport.send_request(*peer, TransportValueRequest{message.payload});
      TAVRIX_INFO(kMessagesTarget, "Sent message to {} using request id {}", *peer, id);
      // Keeps the attempt count with the message, so that an outbound failure continues counting
      // from here instead of starting over.
      pending_request_transport.try_emplace(
          id, PendingRequest<SendTransportMessage, SendAnswer>{std::move(message), std::move(reply), retries});
      // Counts requests handed to the swarm; add_message_sent_ok counts the accepted ones when the
      // response arrives.
      metrics.add_message_sent();
      // Done means only that this attempt needs no retry. The caller is answered later, through
      // the pending entry.
      return ready(Retry::done());
    }
    case RequestConnectStatus::Dialing:
      TAVRIX_INFO(kMessagesTarget, "Connecting to peer {}, will retry sending message again once connected", *peer);
      // The next attempt is driven by the delay; the connection event itself resends nothing.
      return ready(Retry::retry(std::move(message), std::move(reply), delay));
    case RequestConnectStatus::NotWhitelisted:
      std::move(reply).send(platform::fail(platform::Error(P2PError::dial_not_whitelisted_peer(peer->to_base58()).to_string())));
      return ready(Retry::done());
  }
  // The switch has no default, so a new RequestConnectStatus needs its own case: reaching this
  // point is undefined behaviour.
  std::unreachable();
}

// Ends a send for good: consumes the reply with a general error, whatever the last cause was, and
// counts a send error.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::all_retries_failed(SendTransportMessage message,
                                                                                  actask::Reply<SendAnswer> reply) {
  TAVRIX_WARN(kMessagesTarget, "All retries failed for message {}", transport_provider::debug_string(message));
  std::move(reply).send(platform::fail(platform::Error("failed to send message")));
  metrics.add_error(P2PTransportError::Send);
  co_return HandleResult{};
}

// Settles sends and takes in requests. A returned error is logged by the swarm event handler that
// calls it. The event is a by-value parameter, so the pointers taken from it below stay valid
// across co_await.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle_request_response_transport_event(
    TransportRequestResponse::Event event) {
  namespace rr = libp2p::request_response;
  if (auto* request = std::get_if<rr::Request<TransportValueRequest, TransportValueResponse>>(&event)) {
    const libp2p::PeerId peer = request->peer;
    TAVRIX_DEBUG(kMessagesTarget, "Received request from peer: {}", peer);
    // The sender is the connection's authenticated peer, never a claim inside the payload.
    ReceiveTransportMessage message{from_peer_id(peer), std::move(request->request.payload), std::nullopt,
                                    std::move(request->hold)};
    TAVRIX_DEBUG(kMessagesTarget, "Constructed message: {}", transport_provider::debug_string(message));
    // Handed over before the acknowledgement goes out, so the peer is told of success only after
    // the message was taken. If the hand-over fails, this path returns without sending a response.
    auto handed = co_await transport_sender.send(std::move(message));
    if (!handed) co_return platform::fail(platform::Error(std::string(handed.error().to_string())));
    // The channel is still intact here, because only payload and hold were moved out of the
    // request.
    auto acked = behaviour->request_response_transport.send_response(std::move(request->channel),
                                                                     TransportValueResponse{MessageAck{}});
    if (acked) {
      TAVRIX_DEBUG(kMessagesTarget, "Sent auto ack to peer {}", peer);
    } else {
      // Only logged, since the message has already been handed over locally. The sending peer may
      // see a failed exchange and send again, so the same message can arrive twice.
      TAVRIX_WARN(kMessagesTarget, "Failed to send auto ack to peer {}: {}", peer, to_string(acked.error()));
    }
    co_return HandleResult{};
  }
  if (auto* response = std::get_if<rr::Response<TransportValueResponse>>(&event)) {
    TAVRIX_DEBUG(kMessagesTarget, "Received RequestResponseMessage with request_id: {}", response->id);
    // Extracting removes the entry and gives this code ownership of the reply, so a second event
    // with the same id finds nothing and is reported as an error.
    auto node = pending_request_transport.extract(response->id);
    if (node.empty()) {
      co_return platform::fail(
          platform::Error(P2PError::pending_request_value_key_not_found(std::to_string(response->id)).to_string()));
    }
    auto& pending = node.mapped();
    // A refusal in the acknowledgement is final and goes straight to the caller, unlike an
    // outbound failure, which is retried.
    if (const auto& refused = response->response.ack.error) {
      // The node answered but did not take the message: a failed send, not an acknowledged one.
      metrics.add_error(P2PTransportError::Send);
      std::move(pending.reply).send(platform::fail(platform::Error(transport_provider::to_string(*refused))));
    } else {
      metrics.add_message_sent_ok();
      std::move(pending.reply).send(SendAnswer{});
    }
    co_return HandleResult{};
  }
  if (auto* failure = std::get_if<rr::OutboundFailure>(&event)) {
    const std::string text = failure->detail.empty()
                                 ? std::string(rr::to_string(failure->error))
                                 : fmt::format("{}: {}", rr::to_string(failure->error), failure->detail);
    auto node = pending_request_transport.extract(failure->id);
    if (node.empty()) {
      co_return platform::fail(platform::Error(
          P2PError::pending_request_value_key_not_found(fmt::format("{}, error: {}", failure->id, text)).to_string()));
    }
    auto& pending = node.mapped();
    TAVRIX_WARN(kMessagesTarget, "RequestResponseEvent::OutboundFailure for request_id: {}, error: {}, retries: {}",
                failure->id, text, pending.retries);
    metrics.add_error(P2PTransportError::Send);
    // A failed exchange uses up an attempt like a refused dial does, so a peer that keeps failing
    // requests ends the send after the same number of attempts.
    const std::uint64_t next = pending.retries + 1;
    // If the limit were 3, a message stored with retries 1 would give 2 and be sent again, while
    // one stored with 2 would give 3 and end here.
    if (next >= kSendRetryLimit) {
      TAVRIX_INFO(actask::kSenderTarget, "All retries failed in task {} for message {}", actask::id(*this),
                  actask::id(pending.msg));
      co_return co_await all_retries_failed(std::move(pending.msg), std::move(pending.reply));
    }
    // Uses the count of the failed attempt, as the send handler does, so a failed exchange and a
    // failed dial at the same count get the same delay.
    const auto delay = retry_delay(kSendRetryStep, pending.retries, time_scale);
    // Message and reply travel back to this actor with the raised count. The caller keeps waiting
    // on the same reply, and the pending entry is already gone.
    self_sender().retry_with_response(delay, next, std::move(pending.msg), std::move(pending.reply),
                                      platform::tracing::current_span());
    co_return HandleResult{};
  }
  // These events are only logged: inbound requests leave no entry in pending_request_transport
  // that would have to be settled.
  std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, rr::InboundFailure>) {
          TAVRIX_DEBUG(kMessagesTarget, "Unmanaged request/response transport event: InboundFailure {{ peer: {}, request_id: {}, error: {} }}",
                       e.peer, e.id, rr::to_string(e.error));
        } else if constexpr (std::is_same_v<E, rr::ResponseSent>) {
          TAVRIX_DEBUG(kMessagesTarget, "Unmanaged request/response transport event: ResponseSent {{ peer: {}, request_id: {} }}",
                       e.peer, e.id);
        }
      },
      event);
  co_return HandleResult{};
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(TransportSwarmEvent event) {
  auto span = handler_span(*this, "transport.p2p.handle.swam_event");
  // The inner coroutine takes the transport and the event as parameters instead of captures:
  // parameters are kept in the coroutine frame, captures only in the lambda object.
  co_return co_await platform::in_span(span, [](P2PTransport* self, TransportSwarmEvent ev) -> platform::Awaitable<HandleResult> {
    // Alternative 1 holds events of the composed behaviours, alternative 0 the swarm's own
    // connection and listener events.
    if (auto* composed = std::get_if<1>(&ev)) {
      // Starts as a success, so branches that only log, such as ping, need not set it.
      HandleResult handled;
      if (auto* rr_event = std::get_if<ComposedEvent::RequestResponseTransport>(&composed->value)) {
        handled = co_await self->handle_request_response_transport_event(std::move(rr_event->event));
      } else if (auto* ping = std::get_if<ComposedEvent::Ping>(&composed->value)) {
        // Only a timeout closes the peer's connections; other ping failures just reach the debug
        // log below.
        if (!ping->event.result && ping->event.result.error().kind == libp2p::ping::Failure::Kind::Timeout) {
          TAVRIX_WARN(kMessagesTarget, "Peer {} timed out responding to ping, closing connections", ping->event.peer);
          self->swarm->close_connections(ping->event.peer);
        } else {
          TAVRIX_DEBUG(kMessagesTarget, "Received ping event from {}", ping->event.peer);
        }
      } else if (auto* identify = std::get_if<ComposedEvent::Identify>(&composed->value)) {
        handled = self->handle_identify_event(std::move(*identify->event));
      } else if (auto* discover = std::get_if<ComposedEvent::RequestResponseDiscover>(&composed->value)) {
        handled = self->handle_request_response_discover_event(std::move(discover->event));
      } else if (auto* kad = std::get_if<ComposedEvent::KadBehaviour>(&composed->value)) {
        handled = self->handle_kademlia_event(std::move(kad->event));
      } else {
        TAVRIX_DEBUG(kMessagesTarget, "Unmanaged Swarm event: Behaviour(Void)");
      }
      if (!handled) {
        TAVRIX_ERROR(kMessagesTarget, "Failed to handle message: {}", handled.error().to_string());
        co_return handled;
      }
      co_return HandleResult{};
    }
    auto& swarm_event = std::get<0>(ev);
    if (auto* up = std::get_if<libp2p::ConnectionEstablished>(&swarm_event)) {
      // For an inbound connection the remote address is usually a temporary source port, not one
      // the peer listens on, so only outbound addresses are offered to Kademlia.
      if (up->endpoint.direction == libp2p::Direction::Outbound) {
        self->dialing_peers.erase(up->peer);
        TAVRIX_INFO(kMessagesTarget, "Connected to: {}", up->peer);
        if (utils::is_reachable_address(up->endpoint.remote_address)) {
          self->behaviour->kad_behaviour->add_address(up->peer, up->endpoint.remote_address);
        }
      }
      // Runs once per connection in either direction, and is matched by the decrement on close. A
      // peer with two connections is counted twice.
      self->metrics.add_connected_peer();
      if (!self->keys_to_provide.empty()) {
        TAVRIX_INFO(kMessagesTarget, "Advertising {} keys since we've joined the network now", self->keys_to_provide.size());
        // The list is emptied before the loop, so a later connection does not advertise the same
        // keys again. A key that fails is logged and not put back, and the remaining keys are
        // still tried.
        auto keys = std::exchange(self->keys_to_provide, {});
        for (const auto& key : keys) {
          auto provided = self->behaviour->kad_behaviour->start_providing(std::vector<std::uint8_t>(key.begin(), key.end()));
          if (!provided) {
            TAVRIX_WARN(kMessagesTarget, "Attempt to re-provide already provided key failed: {}", libp2p::kad::to_string(provided.error()));
          }
        }
      }
    } else if (auto* down = std::get_if<libp2p::ConnectionClosed>(&swarm_event)) {
      // Kept while another connection to the peer still goes to that address.
      const auto open = self->swarm->connections_to(down->peer);
      if (std::ranges::none_of(open, [&](const auto& c) { return c.remote_address == down->endpoint.remote_address; })) {
        self->behaviour->kad_behaviour->remove_address(down->peer, down->endpoint.remote_address);
      }
      self->metrics.remove_connected_peer();
    } else if (auto* failed = std::get_if<libp2p::OutgoingConnectionError>(&swarm_event)) {
      if (failed->peer) {
        // Without this, request_connect would go on reporting a dial in progress and would start
        // no new one. An error without a peer can't clear an entry.
        self->dialing_peers.erase(*failed->peer);
        // An extra dial that failed says nothing against a connection that still stands.
        if (!self->swarm->is_connected(*failed->peer)) self->behaviour->kad_behaviour->remove_peer(*failed->peer);
        TAVRIX_WARN(kMessagesTarget, "Outgoing connection to peer {} failed: {}", *failed->peer, failed->error.to_string());
      } else {
        TAVRIX_WARN(kMessagesTarget, "Outgoing connection to unknown peer failed: {}", failed->error.to_string());
      }
      self->metrics.add_error(P2PTransportError::Connection);
    } else if (auto* listening = std::get_if<libp2p::NewListenAddr>(&swarm_event)) {
      TAVRIX_INFO(kMessagesTarget, "Listener {} for peer {} listening on address {}", fmt::format("ListenerId({})", listening->listener),
                  self->peer_id, listening->address);
    } else {
      TAVRIX_DEBUG(kMessagesTarget, "Unmanaged Swarm event: {}", swarm_event_debug(swarm_event));
    }
    co_return HandleResult{};
  }(this, std::move(event)));
}

}  // namespace p2p_transport
