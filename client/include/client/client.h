#pragma once

// One client of the cluster: the dealer manager's sender, the user's identity and the services
// its operations use. Each operation records its usage event, hands its request to the dealer
// manager, waits for the reply and for the usage event, and returns the reply unchanged.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "basic_types/program_bindings.h"
#include "client/operation.h"
#include "client/payment.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/result/compute_stream_event.h"
#include "client/sm/values.h"
#include "client_metrics/client_metrics.h"
#include "ludra_value/clear.h"
#include "p2p_transport/connection_mode.h"
#include "p2p_transport/private_key.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "user_keypair/user_id.h"
#include "vzk_runtime/cluster_descriptor.h"
#include "vzk_runtime/user_credentials.h"

// The client's users see its operations, not the actors behind them: the dealer manager, the
// transport and the router stay declarations here, so that a unit using the client does not
// compile them.
namespace vzk_runtime {
struct TransportMessage;
namespace services::transport {
template <class M>
class TransportServiceOf;
}  // namespace services::transport
namespace services::cluster_discovery {
class ClusterDescriptorConsumerService;
}  // namespace services::cluster_discovery
namespace router {
template <class M>
class VZKRouterBuilderOf;
}  // namespace router
}  // namespace vzk_runtime

namespace client {
struct ActorEnds;
class KnownClusters;
namespace dealer {
class DealerManager;
}  // namespace dealer
}  // namespace client

namespace client {

inline constexpr std::size_t kClientQueueCapacity = 4000;
inline constexpr const char* kClientVersion = "0.1.0";
// The usage-metrics name of a client built without one.
inline constexpr const char* kDefaultClientName = "tavrix-client";

class TavrixClient {
 public:
  using Uuid = boost::uuids::uuid;
  using Built = platform::Result<std::pair<TavrixClient, result::ComputeEventReceiver>>;
  using Transport = vzk_runtime::services::transport::TransportServiceOf<vzk_runtime::TransportMessage>;
  using ClusterDiscovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerService;
  using RouterBuilder = vzk_runtime::router::VZKRouterBuilderOf<vzk_runtime::TransportMessage>;

  // Brings up the transport, the router, both managers and the services, in that order, on the
  // current runtime; network activity starts at once and is not waited for. Without a whitelist the
  // transport has no allow list; a given set, even an empty one, is its allow list.
  static Built create(p2p_transport::PrivateKey node_key, std::vector<std::string> bootnodes,
                      p2p_transport::ConnectionMode connection_mode, vzk_runtime::UserCredentials user_credentials,
                      std::optional<std::set<std::string>> whitelist);
  // As `create`, with the usage-metrics name given. `keep`, for tests only, gets the ends of the
  // transport, both managers and the router.
  static Built new_with_name(p2p_transport::PrivateKey node_key, std::vector<std::string> bootnodes,
                             p2p_transport::ConnectionMode connection_mode,
                             vzk_runtime::UserCredentials user_credentials,
                             std::optional<std::set<std::string>> whitelist, std::string name,
                             ActorEnds* keep = nullptr);

  // The second half of construction, once the transport, both services and the router builder
  // exist: the managers are spawned and their acceptors added to `router_builder`. Needs a current
  // runtime.
  static Built new_with_builder(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                std::shared_ptr<ClusterDiscovery> cluster_discovery, RouterBuilder& router_builder,
                                vzk_runtime::UserCredentials user_credentials, std::string name,
                                ActorEnds* keep = nullptr);
  // As above with a usage-metrics client made by the caller (tests point it at their own server).
  static Built new_with_metrics(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                std::shared_ptr<ClusterDiscovery> cluster_discovery, RouterBuilder& router_builder,
                                vzk_runtime::UserCredentials user_credentials, client_metrics::ClientMetrics metrics,
                                ActorEnds* keep = nullptr);

  // Defined where the dealer manager is complete.
  TavrixClient(TavrixClient&&) noexcept;
  TavrixClient& operator=(TavrixClient&&) noexcept;
  ~TavrixClient();

  [[nodiscard]] basic_types::PartyId party_id() const { return party_id_; }
  // Empty without a key pair.
  [[nodiscard]] user_keypair::UserId user_id() const { return user_id_; }

  // "client/0.1.0 (commit: <hash>; ts: <seconds>; date: <RFC 3339 in UTC>)".
  static std::string build_version();
  // The same text for given facts; the date part is empty for a time that cannot be shown.
  static std::string build_version_of(const std::string& commit, std::uint64_t timestamp);

  // Absent permissions: the user's own defaults.
  platform::Awaitable<platform::Result<Uuid, vzk_runtime::StoreValueError>> store_values(
      Uuid cluster_id, sm::Values values, std::optional<vzk_runtime::Permissions> permissions,
      vzk_runtime::PaymentReceipt receipt) const;
  platform::Awaitable<platform::Result<Uuid, vzk_runtime::UpdateValueError>> update_values(
      Uuid cluster_id, Uuid store_id, sm::Values values, vzk_runtime::PaymentReceipt receipt) const;
  // The further operations, each through its own request to the dealer manager.
  platform::Awaitable<platform::Result<std::pair<Uuid, ludra_value::ClearValue>, vzk_runtime::RetrieveValueError>>
  retrieve_value(Uuid cluster_id, Uuid store_id, std::string secret_id, vzk_runtime::PaymentReceipt receipt) const;
  // Carries neither a receipt nor the client's party id.
  platform::Awaitable<platform::Result<void, vzk_runtime::DeleteValuesError>> delete_values(Uuid cluster_id,
                                                                                            Uuid store_id) const;
  // Decodes the program file first; an undecodable one is refused before anything is sent. The
  // program id returned is "<user id>/<program name>".
  platform::Awaitable<platform::Result<std::string, vzk_runtime::StoreProgramError>> store_program(
      Uuid cluster_id, std::string program_name, std::vector<std::uint8_t> program,
      vzk_runtime::PaymentReceipt receipt) const;
  // The id returned is the one the computation's events carry.
  platform::Awaitable<platform::Result<Uuid, vzk_runtime::ComputeError>> compute(
      Uuid cluster_id, basic_types::ProgramBindings bindings, std::vector<Uuid> store_ids, sm::Values values,
      vzk_runtime::PaymentReceipt receipt) const;
  platform::Awaitable<platform::Result<Uuid, vzk_runtime::StoreValueError>> store_encrypted_blob(
      Uuid cluster_id, std::map<basic_types::PartyId, std::vector<std::uint8_t>> shares,
      vzk_runtime::PaymentReceipt receipt) const;
  platform::Awaitable<platform::Result<std::pair<Uuid, vzk_runtime::Permissions>, vzk_runtime::RetrievePermissionsError>>
  retrieve_permissions(Uuid cluster_id, Uuid store_id, vzk_runtime::PaymentReceipt receipt) const;
  // The record replaces the nodes' own whole.
  platform::Awaitable<platform::Result<Uuid, vzk_runtime::UpdatePermissionsError>> update_permissions(
      Uuid cluster_id, Uuid store_id, vzk_runtime::Permissions permissions, vzk_runtime::PaymentReceipt receipt) const;
  // Neither records a usage event.
  platform::Awaitable<platform::Result<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>>
  query_preprocessing_pool_status(Uuid cluster_id, vzk_runtime::PaymentReceipt receipt) const;
  platform::Awaitable<platform::Result<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>>
  prove_secret_exists(std::string tx_hash, basic_types::PartyId node) const;
  // The leader's price for the operation; neither signed nor carrying the client's identity.
  platform::Awaitable<platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>> request_price_quote(
      Uuid cluster_id, Operation operation) const;

  // Asks the lookup directly, never the dealer manager.
  platform::Awaitable<platform::Result<vzk_runtime::cluster_descriptor::ClusterDescriptor>> cluster_information(
      Uuid cluster_id) const;

 private:
  TavrixClient(basic_types::PartyId party_id, actask::TaskSender<dealer::DealerManager> dealer_manager,
               vzk_runtime::UserCredentials user_credentials, std::shared_ptr<ClusterDiscovery> cluster_discovery,
               user_keypair::UserId user_id, client_metrics::ClientMetrics metrics,
               std::shared_ptr<KnownClusters> known_clusters);

  static Built assemble(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                        std::shared_ptr<ClusterDiscovery> cluster_discovery, RouterBuilder& router_builder,
                        vzk_runtime::UserCredentials user_credentials,
                        const std::function<client_metrics::ClientMetrics()>& make_metrics, ActorEnds* keep);

  // A failed send or a reply released unanswered becomes the operation's unexpected case.
  template <class Request>
  platform::Awaitable<typename Request::Response> send_and_receive(Request request) const;

  basic_types::PartyId party_id_;
  actask::TaskSender<dealer::DealerManager> dealer_manager_;
  vzk_runtime::UserCredentials user_credentials_;
  std::shared_ptr<ClusterDiscovery> cluster_discovery_;
  user_keypair::UserId user_id_;
  client_metrics::ClientMetrics metrics_;
  std::shared_ptr<KnownClusters> known_clusters_;
};

}  // namespace client
