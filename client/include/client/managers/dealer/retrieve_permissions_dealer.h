#pragma once

// The dealer actor of reading the permissions of stored values. Every node sends its record; once
// each configured party's has come and all are equal, the actor reports its own success to itself
// and to the nodes, and the caller gets the action id with that record. A node whose record
// differs from another's (or from its own earlier one) fails the read: no single node decides
// what the caller is told.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/errors.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/watchdog.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/operation_actor.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/permissions.h"

namespace client::dealer {

using Uuid = boost::uuids::uuid;

inline constexpr const char* kRetrievePermissionsTarget = "client::managers::dealer::retrieve_permissions_dealer";

class RetrievePermissionsDealer final
    : public vzk_runtime::actions::action::Action<RetrievePermissionsDealer, Uuid, vzk_runtime::RetrievePermissionsError>,
      public vzk_runtime::actions::retrieve_permissions::retrieve_permissions_action::RetrievePermissionsAction<
          RetrievePermissionsDealer>,
      public operation_actor::OperationActorFrame<RetrievePermissionsDealer, Uuid,
                                                  vzk_runtime::RetrievePermissionsError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = vzk_runtime::RetrievePermissionsError;
  using Answer = platform::Result<std::pair<Uuid, vzk_runtime::Permissions>, OperationError>;
  using Reply = actask::Reply<Answer>;
  using Config = vzk_runtime::actions::config::ActionConfig<RetrievePermissionsDealer>;

  RetrievePermissionsDealer(Uuid action_id, Config config, Reply reply, OperationTimeouts timeouts = {});
  RetrievePermissionsDealer(RetrievePermissionsDealer&&) noexcept = default;
  RetrievePermissionsDealer& operator=(RetrievePermissionsDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(
      basic_types::PartyMessage<vzk_runtime::RetrievePermissionsDealerMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<RetrievePermissionsDealer>& handler() { return config_.handler; }
  // The client's own success finishes the action.
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(platform::Result<Uuid, OperationError> outcome);
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // "RetrievePermissionsDealer<<action id>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  platform::Awaitable<void> on_node_message(
      basic_types::PartyMessage<vzk_runtime::RetrievePermissionsDealerMessage> message);
  // The client's own outcome, to itself and to the nodes.
  platform::Awaitable<void> report(platform::Result<Uuid, OperationError> outcome);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  std::optional<vzk_runtime::Permissions> permissions_;
  // The records taken so far, one per configured party.
  std::vector<std::pair<basic_types::PartyId, vzk_runtime::Permissions>> records_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::RetrievePermissionsDealer);
