/*
 * Launches the retrieval of one stored secret: it discovers the cluster, builds a state machine
 * factory, spawns the dealer actor and finally sends the parties a schedule message. The reply
 * channel is moved from step to step and ends up in the dealer, so the retrieved value does not
 * come back through schedule's result. The action id is shared by the registry entry and the
 * message. Any failing step stops the ones after it.
 */
#include "client/managers/dealer/api/retrieve_value_api.h"

#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"

namespace client::dealer::api {

RetrieveValueApi::RetrieveValueApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                                   std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                   std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                   OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      party_id_(std::move(party_id)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// Returns once the launch is done or has failed. The referenced action_id must remain valid for
// the whole await.
platform::Awaitable<platform::Result<void, RetrieveValueApi::Error>> RetrieveValueApi::schedule(
    const Uuid& action_id, Request request, Reply reply) const {
  auto fetched = co_await fetch_discovery_result<Request::Response::value_type, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // The send step takes ownership of a list, so it gets a copy and the cluster stays whole for the
  // dealer.
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The dealer must be in place before the parties are asked to act, as it holds the reply.
  auto spawned = co_await scheduler_dealer(fetched->cluster, action_id, request.party_id, std::move(fetched->reply));
  if (!spawned) co_return spawned;
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, request.store_id,
                                            std::move(request.secret_id), request.user_credentials,
                                            std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, RetrieveValueApi::Error>> RetrieveValueApi::scheduler_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id, Reply reply) const {
  // Two party ids are in play: the factory is built with the member party_id_, while the dealer
  // config below uses the parameter party_id from the request. They differ by one underscore, so
  // take care when editing.
  auto built = build_state_machine_factory<Request::Response::value_type, Error>(
      cluster, party_id_, cluster.parties, std::move(reply),
      Error::DealerInitialization("build state machine factory error"));
  if (!built) co_return platform::fail(std::move(built.error()));
  // Owned by this frame and gone when it returns, so the dealer must not hold on to a reference to
  // it.
  std::unique_ptr<sm::StateMachineFactory> factory = std::move(built->factory);
  auto build = [&](const actask::TaskHandler<RetrieveDealer>& handler, Reply taken) {
    auto config = RetrieveDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return RetrieveDealer(action_id, std::move(config), *factory, std::move(taken), timeouts_);
  };
  // The reply was moved into the factory step and is taken back from built; the parameter is spent
  // by now.
  co_return co_await spawn_operation_actor<RetrieveDealer, Error>(
      registry_, action_id, std::move(built->reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, RetrieveValueApi::Error>> RetrieveValueApi::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id, std::string secret_id,
    const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const {
  // Action id and store id are both Uuid values in neighbouring positions, so the compiler would
  // not catch a swap.
  vzk_runtime::ScheduleRetrieveValue record{action_id, store_id, std::move(secret_id), std::move(receipt)};
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials, std::move(record), "retrieve value", action_id,
      [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      // The transport's own text is dropped: the caller learns which step failed, not why.
      [](const auto&) { return Error::ComputeScheduling(); });
}

}  // namespace client::dealer::api
