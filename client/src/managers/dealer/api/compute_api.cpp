/*
 * Launches a compute operation in two stages: first a local dealer actor, then a schedule message
 * to the parties of the discovered cluster. The reply channel is moved through discovery and state
 * machine construction into the actor, so schedule's own result only tells whether the launch
 * worked. One action id names the actor in the registry and also goes into the message. A failed
 * stage ends the launch, so the parties are not contacted unless the dealer was spawned.
 */
#include "client/managers/dealer/api/compute_api.h"

#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"
#include "ludra_value/classification.h"

namespace client::dealer::api {

ComputeApi::ComputeApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                       std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                       std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                       OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      party_id_(std::move(party_id)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// action_id is a reference that is still read after suspension points, so the caller has to keep
// the object alive until the awaited call finishes.
platform::Awaitable<platform::Result<void, ComputeApi::Error>> ComputeApi::schedule(const Uuid& action_id,
                                                                                    Request request,
                                                                                    Reply reply) const {
  // Taken while the bindings are still intact; the last step moves them into the message.
  std::vector<basic_types::PartyId> result_parties = request.bindings.output_parties();
  auto fetched = co_await fetch_discovery_result<Uuid, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // The input types have to be derived before the values are moved into the dealer. The message to
  // the parties carries these types, while the values themselves go to the dealer.
  vzk_runtime::InputTypes inputs = ludra_value::values_into_inputs(request.values);
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The credentials are copied, not moved, because the send step below still needs them.
  auto spawned = co_await schedule_compute_dealer(fetched->cluster, action_id, std::move(request.values),
                                                  std::move(fetched->reply), request.user_credentials);
  if (!spawned) co_return spawned;
  co_return co_await send_schedule_compute_compute(std::move(parties), std::move(result_parties), action_id,
                                                   std::move(request.store_ids), std::move(inputs),
                                                   std::move(request.bindings), request.user_credentials,
                                                   std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, ComputeApi::Error>> ComputeApi::schedule_compute_dealer(
    ClusterDiscoveryResult cluster, Uuid action_id, sm::Values values, Reply reply,
    vzk_runtime::UserCredentials credentials) const {
  auto built = build_state_machine_factory<Uuid, Error>(cluster, party_id_, cluster.parties, std::move(reply),
                                                        Error::DealerInitialization("build state machine error"));
  if (!built) co_return platform::fail(std::move(built.error()));
  // This frame owns the factory and destroys it on return, so the dealer may use it while being
  // built but must not keep a reference to it.
  std::unique_ptr<sm::StateMachineFactory> factory = std::move(built->factory);
  // Captures by reference and moves the reply's companions, values and credentials, out of this
  // frame, so it can be run only once. The captured locals stay alive because the spawn is awaited
  // below.
  auto build = [&](const actask::TaskHandler<ComputeDealer>& handler, Reply taken) {
    auto config = ComputeDealer::Config::make(handler.clone(), transport_, party_id_, cluster.parties);
    return ComputeDealer(action_id, std::move(config), std::move(taken), std::move(values), *factory,
                         std::move(credentials), timeouts_);
  };
  co_return co_await spawn_operation_actor<ComputeDealer, Error>(
      registry_, action_id, std::move(built->reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, ComputeApi::Error>> ComputeApi::send_schedule_compute_compute(
    std::vector<basic_types::PartyId> parties, std::vector<basic_types::PartyId> result_parties, Uuid action_id,
    std::vector<Uuid> store_ids, vzk_runtime::InputTypes inputs, basic_types::ProgramBindings bindings,
    const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const {
  vzk_runtime::ScheduleCompute record{std::move(result_parties), action_id, std::move(store_ids),
                                      std::move(inputs),         std::move(bindings), std::move(receipt)};
  // An authentication failure keeps its cause inside the error, while a failed send becomes a bare
  // ComputeScheduling without the underlying text.
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials, std::move(record), "compute", action_id,
      [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      [](const auto&) { return Error::ComputeScheduling(); });
}

}  // namespace client::dealer::api
