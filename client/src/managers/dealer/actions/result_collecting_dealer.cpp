/*
 * Implements the dealer's side of operations where the nodes only report success or failure:
 * updating permissions and deleting values. Kind supplies what differs, namely the label, the span
 * name, the time-out and the message type. Each node's result goes to the shared frame's
 * handle_result(), and the reply is sent once, by a result or by the time-out.
 */
#include "client/managers/dealer/result_collecting_dealer.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer {

template <class Kind, class Self>
ResultCollectingDealer<Kind, Self>::ResultCollectingDealer(Uuid action_id, Config config, Reply reply,
                                                           OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      timeouts_(timeouts) {}

template <class Kind, class Self>
std::string ResultCollectingDealer<Kind, Self>::debug_string() const {
  return fmt::format("{}<{}>", Kind::kLabel, boost::uuids::to_string(action_id_));
}

// Success needs each party of the config in successful_nodes_; with three parties, two successes
// leave the operation open.
template <class Kind, class Self>
bool ResultCollectingDealer<Kind, Self>::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

template <class Kind, class Self>
void ResultCollectingDealer<Kind, Self>::send_action_result_reply(Outcome outcome) {
  // The move below empties reply_, so a second outcome, such as a time-out after a failure, finds
  // it null and is dropped.
  if (!reply_) return;
  auto reply = std::move(reply_);
  std::move(*reply).send(std::move(outcome));
}

template <class Kind, class Self>
platform::Awaitable<platform::Result<void, typename ResultCollectingDealer<Kind, Self>::Error>>
ResultCollectingDealer<Kind, Self>::start() {
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Completion, Kind::timeout(timeouts_),
                                           false, timeouts_.watchdog_tick_floor};
  // std::nullopt passes no start bound, so unlike ComputeDealer this actor relies on the watchdog
  // alone to end a silent operation.
  co_await this->start_frame(setting, std::nullopt);
  co_return platform::Result<void, Error>{};
}

template <class Kind, class Self>
platform::Awaitable<typename ResultCollectingDealer<Kind, Self>::Handled> ResultCollectingDealer<Kind, Self>::handle(
    basic_types::PartyMessage<typename Kind::NodeMessage> message) {
  auto span = platform::tracing::make_span(std::string(Kind::kSpan), {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

template <class Kind, class Self>
platform::Awaitable<void> ResultCollectingDealer<Kind, Self>::on_node_message(
    basic_types::PartyMessage<typename Kind::NodeMessage> message) {
  using NodeMessage = typename Kind::NodeMessage;
  auto [party, contents] = std::move(message).into_parts();
  // Expects ActionResult and nothing else; std::get throws on another case. A Kind whose nodes
  // send further messages needs a branch here, as in ComputeDealer::on_node_message().
  auto& result = std::get<NodeMessage::ActionResult>(contents.cases());
  co_await this->handle_result(typename ResultCollectingDealer::ResultMessage(std::move(party), std::move(result)));
}

template <class Kind, class Self>
platform::Awaitable<typename ResultCollectingDealer<Kind, Self>::Handled> ResultCollectingDealer<Kind, Self>::handle(
    actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

// The template's members are defined in this source, so other sources can link only against the
// pairs instantiated here. A new Kind needs a line here and its own spawn line below.
template class ResultCollectingDealer<UpdatePermissionsKind, UpdatePermissionsDealer>;
template class ResultCollectingDealer<DeleteValuesKind, DeleteValuesDealer>;

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::UpdatePermissionsDealer);
ACTASK_INSTANTIATE_SPAWN(client::dealer::DeleteValuesDealer);
