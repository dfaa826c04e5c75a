/*
 * Launches the deletion of a stored value: it resolves the cluster, spawns a local dealer actor,
 * then sends the cluster's parties a schedule message. The reply channel passes through discovery
 * into the dealer, and schedule returns only the outcome of the launch. Both sides are tied
 * together by the action id, which is the registry key and a field of the message. Each step runs
 * only if the one before it succeeded.
 */
#include "client/managers/dealer/api/delete_values_api.h"

#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"

namespace client::dealer::api {

DeleteValuesApi::DeleteValuesApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                                 std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                 std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                 OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      party_id_(std::move(party_id)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// The caller's action_id must outlive the awaited call, since it is read again after discovery has
// suspended.
platform::Awaitable<platform::Result<void, DeleteValuesApi::Error>> DeleteValuesApi::schedule(const Uuid& action_id,
                                                                                              Request request,
                                                                                              Reply reply) const {
  auto fetched = co_await fetch_discovery_result<void, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // A separate copy for the send step, which consumes its list; the dealer step keeps reading the
  // one inside the cluster.
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The dealer is configured with the party id given at construction, not with one from the
  // request. It is started first so that it is registered before the parties hear of the action.
  auto spawned = co_await schedule_dealer(fetched->cluster, action_id, party_id_, std::move(fetched->reply));
  if (!spawned) co_return spawned;
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, request.store_id, request.user_credentials);
}

platform::Awaitable<platform::Result<void, DeleteValuesApi::Error>> DeleteValuesApi::schedule_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id, Reply reply) const {
  // Runs at most once in effect, because config is built from borrowed locals and taken is moved
  // into the dealer. The cluster reference points into schedule's frame, which stays suspended
  // meanwhile.
  auto build = [&](const actask::TaskHandler<DeleteValuesDealer>& handler, Reply taken) {
    auto config = DeleteValuesDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return DeleteValuesDealer(action_id, std::move(config), std::move(taken), timeouts_);
  };
  co_return co_await spawn_operation_actor<DeleteValuesDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, DeleteValuesApi::Error>> DeleteValuesApi::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id,
    const vzk_runtime::UserCredentials& credentials) const {
  // Both fields are filled from Uuid values, so swapping them would still compile and would send
  // the store id as the action id.
  vzk_runtime::ScheduleDeleteValues record{action_id, store_id};
  // Here the send error's text is kept and passed into ComputeScheduling.
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials, std::move(record),
      "delete value", action_id,
      [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      [](const auto& e) { return Error::ComputeScheduling(e.to_string()); });
}

}  // namespace client::dealer::api
