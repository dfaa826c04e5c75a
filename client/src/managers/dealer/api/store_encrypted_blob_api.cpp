/*
 * Launches the storing of already prepared shares. An empty set is refused up front; otherwise the
 * cluster is discovered, a dealer actor is spawned with the shares, and the parties get a schedule
 * message under the same action id. The shares go only to the dealer, while the message carries
 * just the action id and the payment receipt. The reply channel ends up in the dealer, and
 * schedule returns the launch result.
 */
#include "client/managers/dealer/api/store_encrypted_blob_api.h"

#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"

namespace client::dealer::api {

StoreEncryptedBlobApi::StoreEncryptedBlobApi(std::shared_ptr<Transport> transport,
                                             std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                             std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                             OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// The caller keeps action_id alive until the await ends, because it is read after discovery
// suspends.
platform::Awaitable<platform::Result<void, StoreEncryptedBlobApi::Error>> StoreEncryptedBlobApi::schedule(
    const Uuid& action_id, Request request, Reply reply) const {
  // Checked before discovery, while this method still owns the reply. The refusal goes out twice,
  // once on the reply channel and once as the return value, so both listeners learn of it.
  if (request.shares.empty()) {
    std::move(reply).send(platform::fail(Error::EmptySecrets()));
    co_return platform::fail(Error::EmptySecrets());
  }
  auto fetched = co_await fetch_discovery_result<Uuid, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The shares are moved into the dealer, but the credentials are copied because the send step
  // uses them again.
  auto spawned = co_await schedule_dealer(fetched->cluster, action_id, request.party_id, std::move(request.shares),
                                          std::move(fetched->reply), request.user_credentials);
  if (!spawned) co_return spawned;
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, request.user_credentials,
                                            std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, StoreEncryptedBlobApi::Error>> StoreEncryptedBlobApi::schedule_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id,
    StoreEncryptedBlobDealer::Blobs shares, Reply reply, vzk_runtime::UserCredentials credentials) const {
  // Shares, credentials and reply are moved into the dealer, so a second call of this builder
  // would pass on emptied values.
  auto build = [&](const actask::TaskHandler<StoreEncryptedBlobDealer>& handler, Reply taken) {
    auto config = StoreEncryptedBlobDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return StoreEncryptedBlobDealer(action_id, std::move(config), std::move(taken), std::move(shares),
                                    std::move(credentials), timeouts_);
  };
  // The spawn is awaited here, which keeps the locals captured by the builder alive while it runs.
  co_return co_await spawn_operation_actor<StoreEncryptedBlobDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, StoreEncryptedBlobApi::Error>> StoreEncryptedBlobApi::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, const vzk_runtime::UserCredentials& credentials,
    vzk_runtime::PaymentReceipt receipt) const {
  vzk_runtime::ScheduleStoreEncryptedBlob record{action_id, std::move(receipt)};
  // An authentication failure carries its cause along; a failed send is reduced to
  // ComputeScheduling with no text.
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials, std::move(record),
      "store value", action_id,
      [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      [](const auto&) { return Error::ComputeScheduling(); });
}

}  // namespace client::dealer::api
