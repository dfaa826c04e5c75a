#include <fmt/format.h>

#include "discovery_support.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

using detail::kDiscoveryTarget;
namespace kad = libp2p::kad;
using ParkedQuery = PendingRequest<DiscoveryQuery, QueryAnswer>;

// Back to the queue with the count it was parked with: a lookup result is not an attempt.
void requeue(P2PTransport& transport, ParkedQuery parked) {
  (void)transport.self_sender().send_and_receive_reply_retry_set(std::move(parked.msg), std::move(parked.reply),
                                                                  parked.retries);
}

std::optional<ParkedQuery> take_parked(P2PTransport& transport, kad::QueryId id) {
  auto node = transport.pending_request_value_kad.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void providers_found(P2PTransport& transport, kad::QueryId id, const kad::ProvidersFound& found) {
  auto parked = take_parked(transport, id);
  if (!parked) return;
  if (auto running = transport.behaviour->kad_behaviour->query(id)) {
    // One provider is enough; the lookup's final report then finds nothing parked.
    running->finish();
  } else {
    // The lookup ran to its end while this report waited to be handled; its providers still
    // answer the query.
    TAVRIX_DEBUG(kDiscoveryTarget, "query {} already finished, using the providers it found",
                 detail::query_id_debug(id));
  }
  // Under the query's own key, byte for byte: a key that is not UTF-8 has no faithful text form,
  // and an entry under another text would never be found by the query put back below.
  const std::string& key = parked->msg.key;
  if (found.providers.empty()) {
    TAVRIX_DEBUG(kDiscoveryTarget, "providers not found for key {}", key);
    transport.providers_cache.insert_or_assign(key, std::nullopt);
  } else {
    const auto& provider = found.providers[detail::uniform_index(transport.random_source, found.providers.size())];
    TAVRIX_DEBUG(kDiscoveryTarget, "providers found for key {}, using provider {}", key, provider);
    transport.providers_cache.insert_or_assign(key, provider);
  }
  requeue(transport, std::move(*parked));
}

void no_more_providers(P2PTransport& transport, kad::QueryId id, const kad::NoMoreProviders& finished) {
  auto parked = take_parked(transport, id);
  if (!parked) return;
  const std::string& key = parked->msg.key;
  if (finished.closest_peers.empty()) {
    TAVRIX_DEBUG(kDiscoveryTarget, "closest_peers not found for key {}", key);
    transport.providers_cache.insert_or_assign(key, std::nullopt);
  } else {
    const auto& peer =
        finished.closest_peers[detail::uniform_index(transport.random_source, finished.closest_peers.size())];
    TAVRIX_DEBUG(kDiscoveryTarget, "providers found for key {} in cache, using provider {}", key, peer);
    transport.providers_cache.insert_or_assign(key, peer);
  }
  requeue(transport, std::move(*parked));
}

// A lookup that timed out answers like one that found nobody, so the query goes on to its
// retries instead of waiting for a report that never comes.
bool providers_timed_out(P2PTransport& transport, kad::QueryId id) {
  auto parked = take_parked(transport, id);
  if (!parked) return false;
  TAVRIX_WARN(kDiscoveryTarget, "Providers lookup {} for key {} timed out, retries: {}", detail::query_id_debug(id),
              parked->msg.key, parked->retries);
  transport.providers_cache.insert_or_assign(parked->msg.key, std::nullopt);
  requeue(transport, std::move(*parked));
  return true;
}

void registration_reported(P2PTransport& transport, kad::QueryId id) {
  auto node = transport.pending_register_kad.extract(id);
  // Success whatever the announcement's outcome: the record is stored and served here already.
  if (!node.empty()) std::move(node.mapped()).send(RegisterAnswer{});
}

void closest_peers_found(const kad::GetClosestPeersOk& found) {
  auto peer = libp2p::PeerId::from_bytes(found.key);
  if (!peer) {
    TAVRIX_ERROR(kDiscoveryTarget, "could not decode node discovery key as peer_id");
    return;
  }
  TAVRIX_DEBUG(kDiscoveryTarget, "node discovery query for {} yielded {} results", *peer, found.peers.size());
}

}  // namespace

P2PTransport::HandleResult P2PTransport::handle_kademlia_event(libp2p::kad::KademliaEvent event) {
  auto unmanaged = [&event] { TAVRIX_DEBUG(kDiscoveryTarget, "Unmanaged Kademlia event: {}", detail::debug_string(event)); };
  if (auto* routed = std::get_if<kad::RoutingUpdated>(&event)) {
    for (const auto& address : routed->addresses) {
      TAVRIX_INFO(kDiscoveryTarget, "Adding {} to request_response with address {}", routed->peer, address);
      behaviour->request_response_transport.add_address(routed->peer, address);
      behaviour->request_response_discover.add_address(routed->peer, address);
    }
    return {};
  }
  auto* progressed = std::get_if<kad::OutboundQueryProgressed>(&event);
  if (!progressed) {
    unmanaged();
    return {};
  }
  const auto id = progressed->id;
  auto& result = progressed->result;
  if (auto* found = std::get_if<kad::ProvidersFound>(&result)) {
    if (!detail::gather_providers(*this, id, found->providers)) providers_found(*this, id, *found);
  } else if (auto* finished = std::get_if<kad::NoMoreProviders>(&result)) {
    if (!detail::providers_gathered(*this, id)) no_more_providers(*this, id, *finished);
  } else if (std::holds_alternative<kad::GetProvidersTimeout>(result)) {
    // A `QueryAll` asks the providers found before the time-out.
    if (!detail::providers_gathered(*this, id) && !providers_timed_out(*this, id)) unmanaged();
  } else if (std::holds_alternative<kad::StartProvidingOk>(result) ||
             std::holds_alternative<kad::StartProvidingTimeout>(result)) {
    registration_reported(*this, id);
  } else if (auto* closest = std::get_if<kad::GetClosestPeersOk>(&result)) {
    closest_peers_found(*closest);
  } else if (std::holds_alternative<kad::GetClosestPeersTimeout>(result)) {
    metrics.add_error(P2PTransportError::NodeDiscovery);
  } else {
    unmanaged();
  }
  return {};
}

}  // namespace p2p_transport
