#pragma once

// The two steps the request objects share once the cluster is known: the actor step, which spawns
// the operation's actor under the action id and hands it the caller's reply slot, and the node
// step, which signs the schedule once and sends the same bytes to every party.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/runtime.h"
#include "actask/task_end.h"
#include "actask/task_handler.h"
#include "basic_types/party_id.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

namespace detail {
void log_scheduling(std::string_view words, const boost::uuids::uuid& action_id);
platform::Awaitable<void> hold_until_end(actask::TaskStatusHandler status, platform::TaskTracker::Token token);
}  // namespace detail

// Spawns the actor `build(handler, reply)` makes under `action_id`. The slot stays here until the
// builder takes it, so that a refused id is answered with `refused(text)` and never dropped.
// `runs` counts the actor's run until it is over.
template <class Actor, class E, class Reply, class Build, class Refused>
platform::Awaitable<platform::Result<void, E>> spawn_operation_actor(
    const vzk_runtime::registry::ActionRegistry<Actor>& registry, const boost::uuids::uuid& action_id, Reply reply,
    const platform::TaskTracker& runs, Build build, Refused refused) {
  std::optional<Reply> slot(std::move(reply));
  std::optional<actask::TaskStatusHandler> status;
  auto builder = [&](const actask::TaskHandler<Actor>& handler) {
    status.emplace(handler.status_handler.clone());
    Reply taken = std::move(*slot);
    slot.reset();
    return build(handler, std::move(taken));
  };
  auto registry_copy = registry.clone();
  auto spawned = co_await registry_copy.spawn_registered_action(action_id, builder);
  if (!spawned) {
    E error = refused(spawned.error().to_string());
    if (slot) std::move(*slot).send(platform::fail(error));
    co_return platform::fail(std::move(error));
  }
  if (status) actask::spawn_raw(detail::hold_until_end(std::move(*status), runs.track())).detach();
  co_return platform::Result<void, E>{};
}

// Signs `record` once and sends it in its schedule case to every party, in list order. A signing
// failure becomes `unsigned_error(AuthenticationError)`, a send failure `send_failed(TransportError)`.
template <class E, class Record, class Unsigned, class SendFailed>
platform::Awaitable<platform::Result<void, E>> send_signed_schedule(
    vzk_runtime::services::transport::TransportService& transport, std::vector<basic_types::PartyId> parties,
    const vzk_runtime::UserCredentials& credentials, Record record, std::string_view words,
    const boost::uuids::uuid& action_id, Unsigned unsigned_error, SendFailed send_failed) {
  using Transport = vzk_runtime::services::transport::TransportService;
  detail::log_scheduling(words, action_id);
  auto signed_schedule = vzk_runtime::AuthenticationMessage<Record>::create(credentials, std::move(record));
  if (!signed_schedule) co_return platform::fail(unsigned_error(std::move(signed_schedule.error())));
  vzk_runtime::TransportMessage message(vzk_runtime::ComputeManagerMessage::schedule(std::move(*signed_schedule)));
  std::vector<typename Transport::Delivery> deliveries;
  deliveries.reserve(parties.size());
  for (auto& party : parties) deliveries.emplace_back(std::move(party), message);
  auto sent = co_await transport.send_many(std::move(deliveries));
  if (!sent) co_return platform::fail(send_failed(std::move(sent.error())));
  co_return platform::Result<void, E>{};
}

}  // namespace client::dealer::api
