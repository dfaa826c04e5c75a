#include "client/client.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "actask/spawn.h"
#include "actask/spawn_connect.h"
#include "build_info/build_info.h"
#include "client/components.h"
#include "client/errors.h"
#include "client/managers/dealer/api/api.h"
#include "client/time_scale.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/queue.h"
#include "transport_provider/receive_transport_message.h"

namespace client {

namespace {

user_keypair::UserId user_id_of(const vzk_runtime::UserCredentials& credentials) {
  if (!credentials.key_pair()) return user_keypair::UserId();
  const auto& key = credentials.key_pair()->public_key().as_bytes();
  return user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
}

}  // namespace

TavrixClient::TavrixClient(basic_types::PartyId party_id, actask::TaskSender<dealer::DealerManager> dealer_manager,
                           vzk_runtime::UserCredentials user_credentials,
                           std::shared_ptr<ClusterDiscovery> cluster_discovery, user_keypair::UserId user_id,
                           client_metrics::ClientMetrics metrics, std::shared_ptr<KnownClusters> known_clusters)
    : party_id_(std::move(party_id)),
      dealer_manager_(std::move(dealer_manager)),
      user_credentials_(std::move(user_credentials)),
      cluster_discovery_(std::move(cluster_discovery)),
      user_id_(std::move(user_id)),
      metrics_(std::move(metrics)),
      known_clusters_(std::move(known_clusters)) {}

TavrixClient::Built TavrixClient::assemble(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                           std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                           vzk_runtime::router::VZKRouterBuilder& router_builder,
                                           vzk_runtime::UserCredentials user_credentials,
                                           const std::function<client_metrics::ClientMetrics()>& make_metrics,
                                           ActorEnds* keep) {
  auto [events_tx, events_rx] = platform::queue::channel<result::ComputeStreamEvent>(kClientQueueCapacity);
  // The scale is read once, for this client's whole life.
  const OperationTimeouts timeouts = OperationTimeouts{}.scaled_down(read_time_scale());
  dealer::api::Api api(transport, party_id, cluster_discovery, nullptr, timeouts);
  auto known = api.known_clusters();
  components::ComponentsBuilder components(transport, party_id, kClientQueueCapacity, std::move(events_tx),
                                           std::move(api));
  auto dealer_manager = std::move(components).build(router_builder, keep);
  if (!dealer_manager) return platform::fail(std::move(dealer_manager.error()));
  user_keypair::UserId user_id = user_id_of(user_credentials);
  // The usage settings are read once, now.
  TavrixClient client(std::move(party_id), dealer_manager->sender.clone(), std::move(user_credentials),
                      std::move(cluster_discovery), std::move(user_id), make_metrics(), std::move(known));
  return std::pair<TavrixClient, result::ComputeEventReceiver>(std::move(client), std::move(events_rx));
}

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

TavrixClient::Built TavrixClient::new_with_builder(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                                   std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                                   vzk_runtime::router::VZKRouterBuilder& router_builder,
                                                   vzk_runtime::UserCredentials user_credentials, std::string name,
                                                   ActorEnds* keep) {
  return assemble(std::move(party_id), std::move(transport), std::move(cluster_discovery), router_builder,
                  std::move(user_credentials), [&] { return client_metrics::ClientMetrics::create_default(name); },
                  keep);
}

TavrixClient::Built TavrixClient::new_with_metrics(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                                   std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                                   vzk_runtime::router::VZKRouterBuilder& router_builder,
                                                   vzk_runtime::UserCredentials user_credentials,
                                                   client_metrics::ClientMetrics metrics, ActorEnds* keep) {
  return assemble(std::move(party_id), std::move(transport), std::move(cluster_discovery), router_builder,
                  std::move(user_credentials), [&] { return std::move(metrics); }, keep);
}

std::string TavrixClient::build_version_of(const std::string& commit, std::uint64_t timestamp) {
  std::string date;
  // Past year 9999 the date is not shown.
  if (timestamp <= 253402300799ULL) {
    const std::chrono::sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(timestamp))};
    date = fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", at);
  }
  return fmt::format("client/{} (commit: {}; ts: {}; date: {})", kClientVersion, commit, timestamp, date);
}

std::string TavrixClient::build_version() {
  const build_info::BuildInfo facts;
  return build_version_of(facts.commit, facts.timestamp);
}

template <class Request>
platform::Awaitable<typename Request::Response> TavrixClient::send_and_receive(Request request) const {
  using Error = typename Request::Response::error_type;
  auto sender = dealer_manager_.clone();
  auto answered = co_await std::move(sender).send_and_receive(std::move(request));
  if (!answered) co_return platform::fail(unexpected_error<Error>(answered.error().to_string()));
  co_return std::move(*answered);
}

platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::StoreValueError>> TavrixClient::store_values(
    Uuid cluster_id, sm::Values values, std::optional<vzk_runtime::Permissions> permissions,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_values);
  dealer::messages::ScheduleStoreValue request;
  request.cluster_id = cluster_id;
  request.values = std::move(values);
  request.user_credentials = user_credentials_;
  request.permissions = permissions ? std::move(*permissions) : vzk_runtime::Permissions::default_for_user(user_id_);
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::UpdateValueError>> TavrixClient::update_values(
    Uuid cluster_id, Uuid store_id, sm::Values values, vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::update_values);
  dealer::messages::ScheduleUpdateValue request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.values = std::move(values);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<std::pair<TavrixClient::Uuid, ludra_value::ClearValue>, vzk_runtime::RetrieveValueError>>
TavrixClient::retrieve_value(Uuid cluster_id, Uuid store_id, std::string secret_id,
                             vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::retrieve_value);
  dealer::messages::ScheduleRetrieveValue request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.secret_id = std::move(secret_id);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<void, vzk_runtime::DeleteValuesError>> TavrixClient::delete_values(
    Uuid cluster_id, Uuid store_id) const {
  auto event = metrics_.send_event(client_metrics::event_names::delete_values);
  dealer::messages::ScheduleDeleteValues request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<std::string, vzk_runtime::StoreProgramError>> TavrixClient::store_program(
    Uuid cluster_id, std::string program_name, std::vector<std::uint8_t> program,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_program);
  auto decoded = compiler_backend::ProgramMIR::from_bytes(program);
  // Returning at once drops the usage event's handle, which cancels it.
  if (!decoded) {
    co_return platform::fail(vzk_runtime::StoreProgramError::InvalidProgram({decoded.error().to_string()}));
  }
  dealer::messages::ScheduleStoreProgram request;
  request.cluster_id = cluster_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.program_name = program_name;
  request.program = std::move(*decoded);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  if (!reply) co_return platform::fail(std::move(reply.error()));
  (void)co_await event.join();
  co_return user_id_.to_string() + "/" + program_name;
}

platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::ComputeError>> TavrixClient::compute(
    Uuid cluster_id, basic_types::ProgramBindings bindings, std::vector<Uuid> store_ids, sm::Values values,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::compute);
  dealer::messages::ScheduleCompute request;
  request.cluster_id = cluster_id;
  request.values = std::move(values);
  request.store_ids = std::move(store_ids);
  request.bindings = std::move(bindings);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::StoreValueError>>
TavrixClient::store_encrypted_blob(Uuid cluster_id, std::map<basic_types::PartyId, std::vector<std::uint8_t>> shares,
                                   vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_encrypted_blob);
  dealer::messages::ScheduleStoreEncryptedBlob request;
  request.cluster_id = cluster_id;
  request.shares = std::move(shares);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<
    platform::Result<std::pair<TavrixClient::Uuid, vzk_runtime::Permissions>, vzk_runtime::RetrievePermissionsError>>
TavrixClient::retrieve_permissions(Uuid cluster_id, Uuid store_id, vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::retrieve_permissions);
  dealer::messages::ScheduleRetrievePermissions request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::UpdatePermissionsError>>
TavrixClient::update_permissions(Uuid cluster_id, Uuid store_id, vzk_runtime::Permissions permissions,
                                 vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::update_permissions);
  dealer::messages::ScheduleUpdatePermissions request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.permissions = std::move(permissions);
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>>
TavrixClient::query_preprocessing_pool_status(Uuid cluster_id, vzk_runtime::PaymentReceipt receipt) const {
  dealer::messages::ScheduleQueryPoolStatus request;
  request.cluster_id = cluster_id;
  request.receipt = std::move(receipt);
  co_return co_await send_and_receive(std::move(request));
}

platform::Awaitable<platform::Result<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>>
TavrixClient::prove_secret_exists(std::string tx_hash, basic_types::PartyId node) const {
  dealer::messages::ScheduleProveSecretExists request;
  request.tx_hash = std::move(tx_hash);
  request.node = std::move(node);
  co_return co_await send_and_receive(std::move(request));
}

platform::Awaitable<platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>> TavrixClient::request_price_quote(
    Uuid cluster_id, Operation operation) const {
  auto event = metrics_.send_event(client_metrics::event_names::request_price_quote);
  dealer::messages::ScheduleQuoteRequest request;
  request.cluster_id = cluster_id;
  request.operation = std::move(operation);
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

platform::Awaitable<platform::Result<vzk_runtime::cluster_descriptor::ClusterDescriptor>>
TavrixClient::cluster_information(Uuid cluster_id) const {
  auto event = metrics_.send_event(client_metrics::event_names::cluster_information);
  auto found = co_await cluster_discovery_->query(cluster_id);
  // A failed lookup returns at once; dropping the handle cancels the usage event.
  if (!found) co_return found;
  if (known_clusters_) known_clusters_->record(*found);
  (void)co_await event.join();
  co_return found;
}

}  // namespace client
