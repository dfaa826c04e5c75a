// Bringing a client up over our own transport: the transport actor, its services and the router
// that feeds the managers.

#include "client/client.h"

#include <cstdlib>

#include "actask/spawn.h"
#include "actask/spawn_connect.h"
#include "client/actor_ends.h"
#include "client/time_scale.h"
#include "libp2p/request_response.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/queue.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace client {

// The router queues the payloads the transport counts without waiting for room, relying on the
// transport to hold back a peer with this many undecoded.
static_assert(libp2p::request_response::InboundBudget::kPeerRequests <= vzk_runtime::router::kSenderQueueLimit);

TavrixClient::Built TavrixClient::create(p2p_transport::PrivateKey node_key, std::vector<std::string> bootnodes,
                                         p2p_transport::ConnectionMode connection_mode,
                                         vzk_runtime::UserCredentials user_credentials,
                                         std::optional<std::set<std::string>> whitelist) {
  return new_with_name(std::move(node_key), std::move(bootnodes), std::move(connection_mode),
                       std::move(user_credentials), std::move(whitelist), kDefaultClientName);
}

TavrixClient::Built TavrixClient::new_with_name(p2p_transport::PrivateKey node_key, std::vector<std::string> bootnodes,
                                                p2p_transport::ConnectionMode connection_mode,
                                                vzk_runtime::UserCredentials user_credentials,
                                                std::optional<std::set<std::string>> whitelist, std::string name,
                                                ActorEnds* keep) {
  using p2p_transport::P2PTransport;
  using transport_provider::ReceiveTransportMessage;

  auto [inbound_tx, inbound_rx] = platform::queue::channel<ReceiveTransportMessage>(kClientQueueCapacity);
  // The same scale as the time-outs; its warning is logged once, when they are scaled.
  const char* scale_text = std::getenv(kTimeScaleVariable);
  const std::uint32_t time_scale =
      parse_time_scale(scale_text ? std::optional<std::string_view>(scale_text) : std::nullopt).divisor;
  auto transport = actask::rt::try_create_spawn<P2PTransport>(
      kClientQueueCapacity, [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
        auto builder = P2PTransport::builder()
                           .transport_sender(std::move(inbound_tx))
                           .handler(h.clone())
                           .private_key(node_key)
                           .connection_mode(connection_mode)
                           .bootnodes(std::move(bootnodes))
                           .time_scale(time_scale);
        if (whitelist) builder = std::move(builder).whitelist(std::move(*whitelist));
        return std::move(builder).build();
      });
  if (!transport) return platform::fail(std::move(transport.error()));
  if (keep) keep->keep(*transport);
  // Nothing else will ever reach a transport whose client failed to come up.
  auto stop_transport = [&] { (void)transport->stop(); };

  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(node_key);
  if (!peer) {
    stop_transport();
    return platform::fail(std::move(peer.error()).context("creating peer id from private key"));
  }
  basic_types::PartyId party_id = p2p_transport::from_peer_id(*peer);

  std::shared_ptr<Transport> transport_service =
      std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
          transport->sender.clone());
  auto discovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder<P2PTransport>()
                       .sender(transport->sender.clone())
                       .build();
  if (!discovery) {
    stop_transport();
    return platform::fail(std::move(discovery.error()));
  }
  vzk_runtime::router::VZKRouterBuilder router_builder(kClientQueueCapacity);

  auto built = new_with_builder(std::move(party_id), std::move(transport_service), std::move(*discovery),
                                router_builder, std::move(user_credentials), std::move(name), keep);
  if (!built) {
    stop_transport();
    return built;
  }

  auto router = std::move(router_builder).build();
  if (keep) keep->keep(router);
  // An actor ends once every holder of its stop sender is gone. The managers and the transport hold
  // their own; the router's is held by the loop that feeds it, so that it routes for as long as the
  // transport hands messages over (or until it is stopped).
  auto router_sender = router.sender.clone();
  actask::rt::spawn_connect_transform<ReceiveTransportMessage, decltype(inbound_rx), decltype(router_sender),
                                      ReceiveTransportMessage>(
      std::move(inbound_rx), std::move(router_sender),
      [held = std::make_shared<actask::TaskHandler<vzk_runtime::router::VZKRouter>>(std::move(router))](
          ReceiveTransportMessage message) { return message; });
  return built;
}

}  // namespace client
