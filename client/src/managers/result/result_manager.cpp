/*
 * Starts one ComputeResult actor for each computation that a known cluster announces, and routes
 * the messages that follow to it by action id. An announcement passes the checks in on_schedule,
 * is counted against its sender, and leads to an actor entered in registry_; outputs and action
 * results are then looked up there. The registry also tells which announced computations still
 * run, while finished_, shared with the actors, remembers those that have ended. An announcement
 * has to be handled before the outputs of its computation, or they find no actor.
 */
#include "client/managers/result/result_manager.h"

#include <utility>
#include <variant>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "actask/type_name.h"
#include "client/managers/dealer/dealer_routing.h"
#include "platform/in_span.h"
#include "platform/tracing.h"
#include "vzk_runtime/errors/send_errors.h"
#include "vzk_runtime/messages.h"

namespace client::result {

using vzk_runtime::ComputeError;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::ScheduleComputeResult;

// The manager and its actors share one finished_ list: an actor records its id there as it ends,
// and on_schedule reads it. A null known_clusters_ is allowed and means that every announcement is
// dropped.
ResultManager::ResultManager(actask::TaskHandler<ResultManager> handler, basic_types::PartyId party_id,
                             std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
                             ComputeEventSender events, std::shared_ptr<const KnownClusters> known_clusters,
                             OperationTimeouts timeouts)
    : party_id_(std::move(party_id)),
      events_(std::move(events)),
      handler_(std::move(handler)),
      transport_(std::move(transport)),
      known_clusters_(std::move(known_clusters)),
      finished_(std::make_shared<FinishedComputations>()),
      timeouts_(timeouts) {}

std::string ResultManager::debug_string() const { return fmt::format("ResultManager<{}>", actask::id(*this)); }

platform::Awaitable<platform::Result<void, ResultManager::Error>> ResultManager::start() {
  TAVRIX_INFO(kResultManagerTarget, "Starting result manager");
  co_return platform::Result<void, Error>{};
}

std::shared_ptr<vzk_runtime::manager::Acceptor<ResultManager::Inbound>> ResultManager::into_acceptor(
    actask::TaskSender<ResultManager> sender) {
  auto matcher = [](Inbound inbound) -> vzk_runtime::manager::Matched<NodeMessage, Inbound> {
    // The mutable case, so that the message is moved on, not copied.
    auto* result = std::get_if<vzk_runtime::TransportMessage::Result>(&inbound.message.cases());
    if (!result) return inbound;
    return NodeMessage(std::move(inbound.party), std::move(*result));
  };
  return vzk_runtime::manager::make_manager_acceptor<Inbound>(std::move(sender), std::move(matcher));
}

platform::Awaitable<ResultManager::Handled> ResultManager::handle(NodeMessage message) {
  auto span = platform::tracing::make_span("handle_result", {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

// Splits a node message into its sender and contents and handles the two kinds it knows; other
// kinds fall through without a log line or an answer.
platform::Awaitable<void> ResultManager::on_node_message(NodeMessage message) {
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  if (auto* compute = std::get_if<ResultManagerMessage::Compute>(&cases)) {
    // Copied out so that the id stays valid in this frame while the routing coroutine, which takes
    // it by reference, runs.
    const Uuid id = compute->action_id;
    // A root span: every span of one computation carries the same trace id.
    auto span = std::make_shared<const platform::tracing::SpanData>(platform::tracing::SpanData{
        "result.action.compute",
        {{"store_id", boost::uuids::to_string(id)}, {"trace_id", dealer::DealerRouting::trace_id(id)}},
        nullptr});
    auto routed = co_await platform::in_span(std::move(span),
                                             route_compute_message(id, std::move(party), std::move(compute->message)));
    // A routing failure ends here as a warning; the node is not told.
    if (!routed) TAVRIX_WARN(kResultManagerTarget, "Failed to handle message: {}", routed.error().to_string());
    co_return;
  }
  if (auto* schedule = std::get_if<ResultManagerMessage::ScheduleComputeResult>(&cases)) {
    // Handled here rather than re-queued: a node's outputs follow its announcement, and must find
    // the actor the announcement starts.
    auto span = platform::tracing::make_span("runtime.handle.schedule_compute_result",
                                             {platform::tracing::field("self", debug_string())});
    co_await platform::in_span(std::move(span), on_schedule(std::move(party), std::move(*schedule)));
  }
}

platform::Awaitable<platform::Result<void>> ResultManager::route_compute_message(
    const Uuid& action_id, basic_types::PartyId party, vzk_runtime::ComputeResultMessage message) const {
  using vzk_runtime::ComputeResultMessage;
  auto& cases = message.cases();
  if (auto* step = std::get_if<ComputeResultMessage::StateMachine>(&cases)) {
    co_return registry_.send(action_id, ComputeResult::OutputMessage(std::move(party), std::move(*step)));
  }
  // What is not a state-machine step is taken to be an action result; std::get would throw on a
  // further kind, so a new one needs its own branch above.
  auto& result = std::get<ComputeResultMessage::ActionResult>(cases);
  co_return registry_.send(action_id, ComputeResult::ResultMessage(std::move(party), std::move(result)));
}

// The checks run from identity to load: known cluster, already running, already ended, then the
// bounds. A repeat is therefore dropped before the bounds are looked at. When three nodes announce
// the same computation, the first announcement starts the actor and the other two stop at the
// registry lookup.
platform::Awaitable<void> ResultManager::on_schedule(basic_types::PartyId sender, ScheduleComputeResult schedule) {
  const Uuid id = schedule.compute_id;
  // Any peer can announce; only a member of a cluster this client looked up, announcing exactly
  // that cluster, is heard. Nothing is answered otherwise: the dealer party is the peer's choice.
  const bool sender_computes = operation_actor::is_party_of(sender, schedule.compute_parties);
  if (!sender_computes || !known_clusters_ ||
      !known_clusters_->matches(schedule.compute_parties, schedule.prime, schedule.polynomial_degree)) {
    TAVRIX_WARN(kResultManagerTarget, "Dropping schedule message for {} from {}: {}", boost::uuids::to_string(id),
                to_string(sender),
                sender_computes ? "no known cluster has its compute parties, prime and degree"
                                : "the sender is not one of its compute parties");
    co_return;
  }
  if (registry_.lookup(id)) {
    TAVRIX_INFO(kResultManagerTarget, "Ignoring schedule message as we're already received it from another node");
    co_return;
  }
  // By now the actor has left the registry, so without this check a slow node's announcement would
  // start a second actor for a computation that is over.
  if (finished_->contains(id)) {
    TAVRIX_INFO(kResultManagerTarget, "Ignoring schedule message for computation {} which has already ended",
                boost::uuids::to_string(id));
    co_return;
  }
  if (auto why = over_bounds(sender, schedule.dealer_party == party_id_)) {
    TAVRIX_WARN(kResultManagerTarget, "Dropping schedule message for {} from {}: {}", boost::uuids::to_string(id),
                to_string(sender), *why);
    co_return;
  }
  // Entered before the start. If the start fails, the id is not in the registry and the next
  // over_bounds call removes it, so a failed start does not use up the sender's share for good.
  announced_[sender].push_back(id);
  auto started = co_await start_actor(schedule);
  // The dealer party hears of both outcomes: the computation id if the actor runs, otherwise the
  // reason it could not be started.
  auto reporting = vzk_runtime::errors::send_compute_error(
      *transport_, started ? platform::Result<Uuid, ComputeError>(id) : platform::fail(std::move(started.error())), id,
      schedule.dealer_party);
  co_await std::move(reporting);
  auto put = events_.try_send(ComputeStreamEvent{ComputeStreamEvent::Scheduled{id}});
  if (!put) TAVRIX_WARN(kResultManagerTarget, "{}", put.error().to_string());
}

// Returns the reason to refuse one more computation, or nothing if it fits. The limit per node
// holds for all senders; the overall limit and the event queue are skipped when this client is the
// dealer, so that other dealers' computations cannot crowd out its own.
std::optional<std::string> ResultManager::over_bounds(const basic_types::PartyId& sender, bool own) {
  std::size_t total = 0;
  for (auto it = announced_.begin(); it != announced_.end();) {
    // Ended computations are removed here, on demand, rather than when they end, so the counts
    // below cover only those still in the registry.
    std::erase_if(it->second, [&](const Uuid& id) { return !registry_.lookup(id); });
    total += it->second.size();
    // Erasing invalidates the iterator, so the loop goes on from the one erase() returns. Senders
    // with nothing left disappear, which keeps the map from growing with every node ever heard.
    it = it->second.empty() ? announced_.erase(it) : std::next(it);
  }
  // Looked up only after the clean-up, which may have erased the sender's entry.
  const auto mine = announced_.find(sender);
  if (mine != announced_.end() && mine->second.size() >= kMaxPendingResultsPerNode) {
    return fmt::format("the node has {} computations under way", mine->second.size());
  }
  if (own) return std::nullopt;
  if (total >= kMaxPendingResults) return fmt::format("{} computations are under way", total);
  const std::size_t capacity = events_.capacity();
  // Part of the queue is held back for the client's own computations, a quarter at most. With a
  // capacity of 100 and a constant of 10, others are refused from 90 queued events; with a
  // constant of 40, from 75. Since kept cannot exceed the capacity, the subtraction below does not
  // wrap.
  const std::size_t kept = std::min(capacity / 4, kEventsKeptForOwnComputations);
  if (events_.queued() >= capacity - kept) return std::string("the computation events are not being taken");
  return std::nullopt;
}

platform::Awaitable<platform::Result<void, ComputeError>> ResultManager::start_actor(
    const ScheduleComputeResult& schedule) {
  auto chosen = sm::make_state_machine_factory(schedule.prime);
  if (!chosen) co_return platform::fail(ComputeError::DealerInitialization(std::string(sm::to_string(chosen.error()))));
  std::unique_ptr<sm::StateMachineFactory> factory = std::move(*chosen);
  // Must come before the actor is built: the ComputeResult constructor asks the factory for its
  // state machine, and an uninitialized factory refuses.
  auto initialized = factory->initialize(party_id_, schedule.polynomial_degree, schedule.compute_parties);
  if (!initialized) co_return platform::fail(ComputeError::DealerInitialization(initialized.error().to_string()));
  // Captures by reference, which holds because the spawn is awaited in this frame. The factory may
  // go afterwards: the state machine shares ownership of the secret sharer.
  auto builder = [&](const actask::TaskHandler<ComputeResult>& handler) {
    auto config = ComputeResult::Config::make(handler.clone(), transport_, party_id_, schedule.compute_parties);
    return ComputeResult(schedule.compute_id, std::move(config), *factory, events_.clone(), finished_, timeouts_,
                         actor_runs_.track());
  };
  auto spawned = co_await registry_.spawn_registered_action(schedule.compute_id, builder);
  // The cause of a failed spawn is not passed on; the dealer gets the general initialization
  // error.
  if (!spawned) co_return platform::fail(ComputeError::ResultInitialization());
  co_return platform::Result<void, ComputeError>{};
}

}  // namespace client::result

ACTASK_INSTANTIATE_SPAWN(client::result::ResultManager);
