/*
 * Puts a client together from a transport, a discovery service and a router builder, and answers
 * the calls that bypass the dealer manager: the build version and the cluster lookup. Both factory
 * functions end in one assembly step and differ in where the metrics come from. That step makes
 * the compute event queue, the dealer API and the managers, then returns the client together with
 * the queue's receiving end. The known clusters come from the API, and each successful lookup is
 * recorded in them.
 */
#include "client/client.h"

#include <chrono>
#include <functional>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "build_info/build_info.h"
#include "client/components.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/api.h"
#include "client/managers/dealer/manager.h"
#include "client/time_scale.h"
#include "platform/queue.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace client {

namespace {

// Credentials without a key pair give a default-constructed id. That id then stands in the default
// permissions of store_values and in the program id that store_program returns.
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

TavrixClient::TavrixClient(TavrixClient&&) noexcept = default;
TavrixClient& TavrixClient::operator=(TavrixClient&&) noexcept = default;
TavrixClient::~TavrixClient() = default;

// The managers register with router_builder, so the caller builds the router after this returns,
// as new_with_name does. Shared inputs are copied into the API and the components first and moved
// into the client last. On failure no metrics are created, because make_metrics runs after the
// managers are up.
TavrixClient::Built TavrixClient::assemble(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                           std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                           RouterBuilder& router_builder,
                                           vzk_runtime::UserCredentials user_credentials,
                                           const std::function<client_metrics::ClientMetrics()>& make_metrics,
                                           ActorEnds* keep) {
  // The sending end goes to the components and the receiving end to the caller, who has to read
  // it: the queue holds at most kClientQueueCapacity events.
  auto [events_tx, events_rx] = platform::queue::channel<result::ComputeStreamEvent>(kClientQueueCapacity);
  // The scale is read once, for this client's whole life.
  const OperationTimeouts timeouts = OperationTimeouts{}.scaled_down(read_time_scale());
  // With a time scale of 10, the 60-second store time-out reaches the API as 6 seconds and the
  // 5-second tick floor as half a second.
  dealer::api::Api api(transport, party_id, cluster_discovery, nullptr, timeouts);
  // Taken before the API is moved into the components below, where it is out of reach.
  auto known = api.known_clusters();
  components::ComponentsBuilder components(transport, party_id, kClientQueueCapacity, std::move(events_tx),
                                           std::move(api));
  auto dealer_manager = std::move(components).build(router_builder, keep);
  if (!dealer_manager) return platform::fail(std::move(dealer_manager.error()));
  // A statement of its own, before the credentials are moved: inside the constructor call the
  // order of the arguments is unspecified, and the key could already be gone.
  user_keypair::UserId user_id = user_id_of(user_credentials);
  // The usage settings are read once, now.
  TavrixClient client(std::move(party_id), dealer_manager->sender.clone(), std::move(user_credentials),
                      std::move(cluster_discovery), std::move(user_id), make_metrics(), std::move(known));
  return std::pair<TavrixClient, result::ComputeEventReceiver>(std::move(client), std::move(events_rx));
}

TavrixClient::Built TavrixClient::new_with_builder(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                                   std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                                   RouterBuilder& router_builder,
                                                   vzk_runtime::UserCredentials user_credentials, std::string name,
                                                   ActorEnds* keep) {
  // Capturing by reference is sound because assemble calls the function before it returns and does
  // not store it.
  return assemble(std::move(party_id), std::move(transport), std::move(cluster_discovery), router_builder,
                  std::move(user_credentials), [&] { return client_metrics::ClientMetrics::create_default(name); },
                  keep);
}

TavrixClient::Built TavrixClient::new_with_metrics(basic_types::PartyId party_id, std::shared_ptr<Transport> transport,
                                                   std::shared_ptr<ClusterDiscovery> cluster_discovery,
                                                   RouterBuilder& router_builder,
                                                   vzk_runtime::UserCredentials user_credentials,
                                                   client_metrics::ClientMetrics metrics, ActorEnds* keep) {
  // The lambda moves the metrics out, so it works for one call; assemble makes exactly one. A
  // second call would hand over a moved-from object.
  return assemble(std::move(party_id), std::move(transport), std::move(cluster_discovery), router_builder,
                  std::move(user_credentials), [&] { return std::move(metrics); }, keep);
}

// A timestamp of 0 gives the date 1970-01-01T00:00:00+00:00. Beyond the limit the date stays empty
// and the text ends in "date: )", while the raw timestamp is still shown.
std::string TavrixClient::build_version_of(const std::string& commit, std::uint64_t timestamp) {
  std::string date;
  // Past year 9999 the date is not shown.
  if (timestamp <= 253402300799ULL) {
    // The bound above also keeps this cast to a signed type in range. A sys_seconds value is
    // formatted in UTC, which is why the offset can be a literal.
    const std::chrono::sys_seconds at{std::chrono::seconds(static_cast<std::int64_t>(timestamp))};
    date = fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", at);
  }
  return fmt::format("client/{} (commit: {}; ts: {}; date: {})", kClientVersion, commit, timestamp, date);
}

std::string TavrixClient::build_version() {
  const build_info::BuildInfo facts;
  return build_version_of(facts.commit, facts.timestamp);
}

platform::Awaitable<platform::Result<vzk_runtime::cluster_descriptor::ClusterDescriptor>>
TavrixClient::cluster_information(Uuid cluster_id) const {
  // Started before the query and held in a named variable, since the handle's lifetime decides
  // whether the event survives. The client must outlive this coroutine, which uses its members
  // after suspending.
  auto event = metrics_.send_event(client_metrics::event_names::cluster_information);
  auto found = co_await cluster_discovery_->query(cluster_id);
  // A failed lookup returns at once; dropping the handle cancels the usage event.
  if (!found) co_return found;
  // The pointer may be null, in which case the descriptor is returned without being recorded.
  // Recording comes before the wait for the usage event, so that wait does not delay it.
  if (known_clusters_) known_clusters_->record(*found);
  (void)co_await event.join();
  co_return found;
}

}  // namespace client
