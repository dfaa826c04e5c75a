#include <fmt/format.h>

#include "discovery_support.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

using detail::kDiscoveryTarget;
using discovery::error::QueryFailure;
using discovery::error::RegistrationFailure;
using QueryRetry = actask::RetryResponse<DiscoveryQuery, QueryAnswer>;
using QueryRetryResult = platform::Result<QueryRetry, platform::Error>;

constexpr std::uint64_t kQueryRetryLimit = actask::retry_bound<P2PTransport, DiscoveryQuery>::value;

std::vector<std::uint8_t> key_bytes(const std::string& key) { return {key.begin(), key.end()}; }

void answer_key_not_found(const DiscoveryQuery& query, actask::Reply<QueryAnswer> reply) {
  TAVRIX_WARN(kDiscoveryTarget, "All retries failed for queried key: {}", query.key);
  std::move(reply).send(platform::fail(QueryFailure::key_not_found()));
}

}  // namespace

platform::Awaitable<QueryRetryResult> P2PTransport::handle(DiscoveryQuery query, std::uint64_t retries,
                                                           actask::Reply<QueryAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.query", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(query)),
                       platform::tracing::field("retries", std::to_string(retries))};
  });
  platform::tracing::SpanGuard in(span);
  // An entry serves one handling only: whatever happens next needs a fresh lookup result.
  auto entry = providers_cache.extract(query.key);
  if (entry.empty()) {
    const auto id = behaviour->kad_behaviour->get_providers(key_bytes(query.key));
    TAVRIX_INFO(kDiscoveryTarget, "Querying key {} using query id {}", query.key, detail::query_id_debug(id));
    pending_request_value_kad.try_emplace(
        id, PendingRequest<DiscoveryQuery, QueryAnswer>{std::move(query), std::move(reply), retries});
    co_return QueryRetry::done();
  }
  if (const auto& provider = entry.mapped()) {
    TAVRIX_DEBUG(kDiscoveryTarget, "about to request value for key {} to provider {}", query.key, *provider);
    const auto id = behaviour->request_response_discover.send_request(*provider, DiscoverValueRequest{query.key});
    pending_request_value_discover.try_emplace(
        id, PendingRequest<DiscoveryQuery, QueryAnswer>{std::move(query), std::move(reply), retries});
    co_return QueryRetry::done();
  }
  co_return QueryRetry::retry(std::move(query), std::move(reply), detail::query_retry_delay(retries, time_scale));
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::all_retries_failed(DiscoveryQuery query,
                                                                                  actask::Reply<QueryAnswer> reply) {
  answer_key_not_found(query, std::move(reply));
  co_return HandleResult{};
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(DiscoveryRegister request,
                                                                     actask::Reply<RegisterAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.register", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(request))};
  });
  platform::tracing::SpanGuard in(span);
  auto started = behaviour->kad_behaviour->start_providing(key_bytes(request.key));
  if (!started) {
    const std::string text(libp2p::kad::to_string(started.error()));
    TAVRIX_ERROR(kDiscoveryTarget, "Could not start providing key {}: {}", request.key, text);
    std::move(reply).send(platform::fail(RegistrationFailure{text}));
    co_return HandleResult{};
  }
  // Announced again once a connection exists; the record stored now serves lookups meanwhile.
  if (swarm->connected_peers().empty()) keys_to_provide.push_back(request.key);
  pending_register_kad.try_emplace(*started, std::move(reply));
  discovery_store.insert_or_assign(std::move(request.key), std::move(request.value));
  co_return HandleResult{};
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(DiscoveryUnRegister request,
                                                                     actask::Reply<UnRegisterAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.unregister", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(request))};
  });
  platform::tracing::SpanGuard in(span);
  behaviour->kad_behaviour->stop_providing(key_bytes(request.key));
  discovery_store.erase(request.key);
  // A key withdrawn before any connection must not be announced when one comes.
  std::erase(keys_to_provide, request.key);
  std::move(reply).send(UnRegisterAnswer{});
  co_return HandleResult{};
}

P2PTransport::HandleResult P2PTransport::handle_request_response_discover_event(DiscoverRequestResponse::Event event) {
  namespace rr = libp2p::request_response;
  using Request = rr::Request<DiscoverValueRequest, DiscoverValueResponse>;
  if (auto* request = std::get_if<Request>(&event)) {
    TAVRIX_DEBUG(kDiscoveryTarget, "About to send discovery response to {}", request->peer);
    auto found = discovery_store.find(request->request.key);
    if (found == discovery_store.end()) {
      // Dropping the channel fails the requester's exchange, so it looks elsewhere.
      TAVRIX_WARN(kDiscoveryTarget, "Requested value {} not present in discovery store", request->request.key);
      return {};
    }
    auto sent = behaviour->request_response_discover.send_response(std::move(request->channel),
                                                                   DiscoverValueResponse{found->second});
    if (!sent) TAVRIX_ERROR(kDiscoveryTarget, "Could not send discovered value {}", debug_string(sent.error()));
    return {};
  }
  if (auto* response = std::get_if<rr::Response<DiscoverValueResponse>>(&event)) {
    TAVRIX_DEBUG(kDiscoveryTarget, "Discovery response received, {}", response->peer);
    auto parked = pending_request_value_discover.extract(response->id);
    if (!parked.empty()) std::move(parked.mapped().reply).send(std::move(response->response.value));
    return {};
  }
  if (auto* failure = std::get_if<rr::OutboundFailure>(&event)) {
    const std::string error = failure->detail.empty()
                                  ? std::string(rr::to_string(failure->error))
                                  : fmt::format("{}: {}", rr::to_string(failure->error), failure->detail);
    const std::string text = fmt::format(
        "Received OutboundFailure for RequestResponseDiscover with request_id {} which was requested to peer: {}, "
        "error: {}",
        failure->id, failure->peer, error);
    metrics.add_error(P2PTransportError::ContentDiscovery);
    auto parked = pending_request_value_discover.extract(failure->id);
    if (parked.empty()) {
      TAVRIX_ERROR(kDiscoveryTarget, "{}, retries: not retrying because request_id not found in pending_request_value_discover",
                   text);
      return {};
    }
    auto& pending = parked.mapped();
    TAVRIX_WARN(kDiscoveryTarget, "{}, retries: {}", text, pending.retries);
    // A failed fetch uses up an attempt, like a lookup that found nobody: a key that the peers
    // named by Kademlia do not hold is then answered "key not found" after the last attempt.
    const std::uint64_t next = pending.retries + 1;
    if (next >= kQueryRetryLimit) {
      TAVRIX_INFO(actask::kSenderTarget, "All retries failed in task {} for message {}", actask::id(*this),
                  actask::id(pending.msg));
      answer_key_not_found(pending.msg, std::move(pending.reply));
      return {};
    }
    self_sender().retry_with_response(detail::query_retry_delay(pending.retries, time_scale), next, std::move(pending.msg),
                                      std::move(pending.reply), platform::tracing::current_span());
    return {};
  }
  std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, rr::InboundFailure>) {
          TAVRIX_DEBUG(kDiscoveryTarget,
                       "Unmanaged request/response discover event: InboundFailure {{ peer: {}, request_id: {}, error: {} }}",
                       e.peer, e.id, rr::to_string(e.error));
        } else if constexpr (std::is_same_v<E, rr::ResponseSent>) {
          TAVRIX_DEBUG(kDiscoveryTarget,
                       "Unmanaged request/response discover event: ResponseSent {{ peer: {}, request_id: {} }}", e.peer,
                       e.id);
        }
      },
      event);
  return {};
}

}  // namespace p2p_transport
