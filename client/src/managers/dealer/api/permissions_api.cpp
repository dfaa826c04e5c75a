/*
 * Launches two operations on the permissions of a stored value, reading them and replacing or
 * changing them through a supplied set. The two classes share no state but follow the same path:
 * discover the cluster, spawn a dealer actor that owns the reply channel, then send the parties a
 * schedule message with the same action id. A failure at one step is returned at once and the
 * later steps are skipped. A successful return means that the launch went through; the operation's
 * own answer travels over the reply.
 */
#include "client/managers/dealer/api/permissions_api.h"

#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"

namespace client::dealer::api {

RetrievePermissionsApi::RetrievePermissionsApi(std::shared_ptr<Transport> transport,
                                               std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                               std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                               OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// The result covers the launch only. action_id is read after suspension points, so the referenced
// object must live until the awaited call finishes.
platform::Awaitable<platform::Result<void, RetrievePermissionsApi::Error>> RetrievePermissionsApi::schedule(
    const Uuid& action_id, Request request, Reply reply) const {
  // The reply is given up here and comes back inside fetched on success, which is why later steps
  // take fetched->reply and never touch the parameter again.
  auto fetched = co_await fetch_discovery_result<Request::Response::value_type, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // Copied because the send step consumes its list, while the dealer step still reads the
  // cluster's own.
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // Spawning comes before sending, so the dealer is already registered under the action id when
  // the parties learn of it. The party id comes from the request; this class stores none.
  auto spawned = co_await schedule_dealer(fetched->cluster, action_id, request.party_id, std::move(fetched->reply));
  if (!spawned) co_return spawned;
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, request.store_id, request.user_credentials,
                                            std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, RetrievePermissionsApi::Error>> RetrievePermissionsApi::schedule_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id, Reply reply) const {
  // The builder captures by reference, which holds because the spawn is awaited in this same
  // frame. The cluster it reads belongs to the suspended schedule call.
  auto build = [&](const actask::TaskHandler<RetrievePermissionsDealer>& handler, Reply taken) {
    auto config = RetrievePermissionsDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return RetrievePermissionsDealer(action_id, std::move(config), std::move(taken), timeouts_);
  };
  // Spawn problems arrive as text and are reported as DealerInitialization, the same error kind
  // that a discovery failure gets.
  co_return co_await spawn_operation_actor<RetrievePermissionsDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, RetrievePermissionsApi::Error>>
RetrievePermissionsApi::schedule_compute_nodes(std::vector<basic_types::PartyId> parties, Uuid action_id,
                                               Uuid store_id, const vzk_runtime::UserCredentials& credentials,
                                               vzk_runtime::PaymentReceipt receipt) const {
  // The fields are positional. Action id and store id are both Uuid values, so an accidental swap
  // would compile without complaint.
  vzk_runtime::ScheduleRetrievePermissions record{action_id, store_id, std::move(receipt)};
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials,
      std::move(record), "retrieve permissions",
      action_id, [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      // The transport's own text is dropped: the caller learns which step failed, not why.
      [](const auto&) { return Error::ComputeScheduling(); });
}

// Takes the same dependencies as the retrieving class, but spawns through its own registry_
// member.
UpdatePermissionsApi::UpdatePermissionsApi(std::shared_ptr<Transport> transport,
                                           std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                           std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                           OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// Keeps the same rules as the retrieving counterpart: the action id must outlive the await, and
// the reply is owned by exactly one step at a time.
platform::Awaitable<platform::Result<void, UpdatePermissionsApi::Error>> UpdatePermissionsApi::schedule(
    const Uuid& action_id, Request request, Reply reply) const {
  // On failure the reply does not come back, so this method has nothing left to send on and only
  // returns the error.
  auto fetched = co_await fetch_discovery_result<Request::Response::value_type, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The dealer receives neither the new permissions nor the receipt; those stay in the request
  // until the send step moves them into the message.
  auto spawned = co_await schedule_dealer(fetched->cluster, action_id, request.party_id, std::move(fetched->reply));
  if (!spawned) co_return spawned;
  // The credentials are passed by reference into the request held by this frame, which is valid
  // because the call is awaited before the frame ends.
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, request.store_id, request.user_credentials,
                                            std::move(request.permissions), std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, UpdatePermissionsApi::Error>> UpdatePermissionsApi::schedule_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id, Reply reply) const {
  // The handler is only borrowed for the call, so the config gets its own clone; the reply is
  // moved on into the dealer.
  auto build = [&](const actask::TaskHandler<UpdatePermissionsDealer>& handler, Reply taken) {
    auto config = UpdatePermissionsDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return UpdatePermissionsDealer(action_id, std::move(config), std::move(taken), timeouts_);
  };
  co_return co_await spawn_operation_actor<UpdatePermissionsDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, UpdatePermissionsApi::Error>> UpdatePermissionsApi::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id,
    const vzk_runtime::UserCredentials& credentials, vzk_runtime::Permissions permissions,
    vzk_runtime::PaymentReceipt receipt) const {
  // Permissions and receipt are moved into the record, so the local parameters must not be used
  // after this line.
  vzk_runtime::ScheduleUpdatePermissions record{action_id, store_id, std::move(permissions), std::move(receipt)};
  // The two mappers keep apart the ways this step can fail: authentication keeps its cause, while
  // a send failure yields a plain ComputeScheduling.
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials,
      std::move(record),
      "update permissions", action_id,
      [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      [](const auto&) { return Error::ComputeScheduling(); });
}

}  // namespace client::dealer::api
