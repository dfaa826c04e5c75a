/*
 * Schedules an operation that carries values, in two steps: a local dealer actor is spawned under
 * the action id, then a signed schedule message goes to the cluster's parties. The schedule method
 * runs cluster discovery first and passes the result to schedule_dealer and then
 * schedule_compute_nodes. The Reply travels with that flow: it goes through discovery and the
 * factory build, and ends up in the actor, which holds it once it is built. Op supplies what
 * differs between storing and updating, such as the node message and the error for empty values.
 */
#include "client/managers/dealer/api/value_api.h"

#include <optional>

#include <boost/uuid/uuid_io.hpp>

#include "actask/runtime.h"
#include "actask/task_end.h"
#include "client/managers/dealer/api/schedule_steps.h"
#include "ludra_value/classification.h"
#include "platform/tracing.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/messages.h"

namespace client::dealer::api {

template <class Op>
ValueApi<Op>::ValueApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                       std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                       std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                       OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      party_id_(std::move(party_id)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

template <class Op>
platform::Awaitable<platform::Result<void, typename ValueApi<Op>::Error>> ValueApi<Op>::schedule(
    const Uuid& action_id, Request request, Reply reply) const {
  // An empty request is refused before discovery. The same error goes two ways, through the reply
  // and as the return value, so it is copied into the first and moved into the second.
  if (request.values.empty()) {
    Error refused = Op::empty_secrets();
    std::move(reply).send(platform::fail(refused));
    co_return platform::fail(std::move(refused));
  }
  auto fetched = co_await fetch_discovery_result<Uuid, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // The node inputs are derived here because request.values is moved into the dealer a few lines
  // down.
  vzk_runtime::InputTypes inputs = ludra_value::values_into_inputs(request.values);
  // Copied out before the cluster is moved into schedule_dealer; the second step still needs the
  // list.
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  auto fields = Op::node_fields(request);
  // The dealer comes first, so the action id is registered locally before a node hears of it. If
  // the spawn fails, no node is contacted.
  auto spawned = co_await schedule_dealer(std::move(fetched->cluster), action_id, request.party_id,
                                          std::move(request.values), std::move(fetched->reply),
                                          request.user_credentials);
  if (!spawned) co_return spawned;
  // By now the actor owns the reply, so a failure in this step reaches the caller through the
  // return value alone.
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, std::move(inputs),
                                            request.user_credentials, std::move(fields));
}

template <class Op>
platform::Awaitable<platform::Result<void, typename ValueApi<Op>::Error>> ValueApi<Op>::schedule_dealer(
    ClusterDiscoveryResult cluster, Uuid action_id, basic_types::PartyId party_id, sm::Values values, Reply reply,
    vzk_runtime::UserCredentials credentials) const {
  // A copy is given away here, because the builder below reads cluster.parties again for the
  // actor's config.
  std::vector<basic_types::PartyId> parties = cluster.parties;
  auto built = build_state_machine_factory<Uuid, Error>(cluster, party_id_, std::move(parties), std::move(reply),
                                                        Error::DealerInitialization("build state machine factory error"));
  if (!built) co_return platform::fail(std::move(built.error()));
  // The slot stays here until the builder hands it to the actor, so that a refusal can answer it.
  std::optional<Reply> slot(std::move(built->reply));
  std::unique_ptr<sm::StateMachineFactory> factory = std::move(built->factory);
  std::optional<actask::TaskStatusHandler> status;
  // Captures this frame's locals by reference, which holds because the frame stays alive while the
  // spawn is awaited. It moves the reply, values, credentials and, for one actor type, the
  // factory, so it can do its work only once.
  auto builder = [&](const actask::TaskHandler<Actor>& handler) {
    status.emplace(handler.status_handler.clone());
    auto config = Actor::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    Reply taken = std::move(*slot);
    // A moved-from optional still counts as engaged. Without the reset, the refusal path below
    // would try to send through a reply that the actor already took.
    slot.reset();
    // StoreValueDealer takes ownership of the factory. The other actor is built from a reference,
    // and the factory itself stays with this frame.
    if constexpr (std::is_same_v<Actor, StoreValueDealer>) {
      return Actor(action_id, std::move(config), std::move(taken), std::move(values), std::move(factory),
                   std::move(credentials), timeouts_);
    } else {
      return Actor(action_id, std::move(config), std::move(taken), std::move(values), *factory,
                   std::move(credentials), timeouts_);
    }
  };
  Registry registry = registry_.clone();
  auto spawned = co_await registry.spawn_registered_action(action_id, builder);
  if (!spawned) {
    Error refused = Error::DealerInitialization(spawned.error().to_string());
    // The slot is still full only if the builder did not get as far as taking the reply; otherwise
    // answering is up to whoever holds it now.
    if (slot) std::move(*slot).send(platform::fail(refused));
    co_return platform::fail(std::move(refused));
  }
  // The status handle exists only if the builder ran. The detached task carries it together with a
  // token from actor_runs_, so scheduling returns without waiting for the actor to end.
  if (status) actask::spawn_raw(detail::hold_until_end(std::move(*status), actor_runs_.track())).detach();
  co_return platform::Result<void, Error>{};
}

template <class Op>
platform::Awaitable<platform::Result<void, typename ValueApi<Op>::Error>> ValueApi<Op>::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, vzk_runtime::InputTypes inputs,
    const vzk_runtime::UserCredentials& credentials, typename Op::NodeFields fields) const {
  TAVRIX_INFO(kApiTarget, "Scheduling compute nodes for {} with action id: {}", Op::kWords,
              boost::uuids::to_string(action_id));
  using Schedule = typename Op::NodeSchedule;
  // Signed once for the whole cluster: with three parties, three deliveries carry copies of one
  // signed message.
  auto signed_schedule = vzk_runtime::AuthenticationMessage<Schedule>::create(
      credentials, Op::node_schedule(action_id, std::move(inputs), std::move(fields)));
  if (!signed_schedule) co_return platform::fail(Error::DealerAuthentication(signed_schedule.error()));
  vzk_runtime::TransportMessage message(vzk_runtime::ComputeManagerMessage::schedule(std::move(*signed_schedule)));
  std::vector<typename Transport::Delivery> deliveries;
  deliveries.reserve(parties.size());
  for (auto& party : parties) deliveries.emplace_back(std::move(party), message);
  auto sent = co_await transport_->send_many(std::move(deliveries));
  // The transport's own text is dropped: the caller learns which step failed, not why.
  if (!sent) co_return platform::fail(Error::ComputeScheduling());
  co_return platform::Result<void, Error>{};
}

// The member definitions live in this source file, so another operation type needs its own
// instantiation here to link.
template class ValueApi<StoreValueOperation>;
template class ValueApi<UpdateValueOperation>;

}  // namespace client::dealer::api
