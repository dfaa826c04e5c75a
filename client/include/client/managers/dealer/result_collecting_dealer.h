/*
 * One template serves both actors, and a `Kind` struct supplies what differs: the success type,
 * node message, error, contract base, label, span name and timeout. `Self` is the concrete final
 * class, passed down so that the handler, the configuration and the bases are typed on the actor
 * that is spawned. Node messages and the timeout notice enter through the two `handle` overloads,
 * while the successful parties and the caller's reply are kept as members.
 * `send_action_result_reply` takes the same `Outcome` type that the caller's reply carries.
 */
#pragma once

// The dealer actors of updating permissions and of deleting values. The nodes carry these
// operations out on their own once they accept the signed schedule, so the actor only collects
// each node's result and answers the caller once all have succeeded, or at the first error.

#include <memory>
#include <string>
#include <string_view>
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

namespace client::dealer {

using Uuid = boost::uuids::uuid;

// A further operation of this sort needs a kind with all of these members, a final class naming
// itself as `Self`, and its own lines among the extern declarations at the end.
struct UpdatePermissionsKind {
  using Success = Uuid;
  using NodeMessage = vzk_runtime::UpdatePermissionsDealerMessage;
  using OperationError = vzk_runtime::UpdatePermissionsError;
  template <class D>
  using Contract = vzk_runtime::actions::update_permissions::update_permissions_action::UpdatePermissionsAction<D>;
  static constexpr std::string_view kLabel = "UpdatePermissionsDealer";
  static constexpr std::string_view kSpan = "actions.update_permissions.dealer.handlers.message";
  // The actor stores the whole `OperationTimeouts`, and the kind picks the field that applies to
  // it.
  static OperationTimeouts::Duration timeout(const OperationTimeouts& t) { return t.update_permissions; }
};

// With `Success` as `void`, the outcome is `platform::Result<void, DeleteValuesError>`, whereas
// the permissions update carries a `Uuid`. Shared code that builds a success must work for both.
struct DeleteValuesKind {
  using Success = void;
  using NodeMessage = vzk_runtime::DeleteValuesDealerMessage;
  using OperationError = vzk_runtime::DeleteValuesError;
  template <class D>
  using Contract = vzk_runtime::actions::delete_values::delete_values_action::DeleteValuesAction<D>;
  // Singular, unlike the type name.
  static constexpr std::string_view kLabel = "DeleteValueDealer";
  static constexpr std::string_view kSpan = "actions.delete_values.dealer.handlers.message";
  static OperationTimeouts::Duration timeout(const OperationTimeouts& t) { return t.delete_values; }
};

// `Self` is still incomplete when these bases are instantiated, so they can use its members only
// where instantiation is delayed, such as in member function bodies.
template <class Kind, class Self>
class ResultCollectingDealer
    : public vzk_runtime::actions::action::Action<Self, typename Kind::Success, typename Kind::OperationError>,
      public Kind::template Contract<Self>,
      public operation_actor::OperationActorFrame<Self, typename Kind::Success, typename Kind::OperationError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = typename Kind::OperationError;
  using Outcome = platform::Result<typename Kind::Success, OperationError>;
  using Answer = Outcome;
  using Reply = actask::Reply<Outcome>;
  using Config = vzk_runtime::actions::config::ActionConfig<Self>;

  ResultCollectingDealer(Uuid action_id, Config config, Reply reply, OperationTimeouts timeouts = {});
  ResultCollectingDealer(ResultCollectingDealer&&) noexcept = default;
  ResultCollectingDealer& operator=(ResultCollectingDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<typename Kind::NodeMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  // The handler is held inside the configuration and not as a separate member, so it moves with
  // `config_`.
  actask::TaskHandler<Self>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  // The mutable reference lets code that works through `Self` change the stored list directly.
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(Outcome outcome);
  // Gives the same party as `party_id()`, since the client is itself the dealer here.
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // "<label><<action id>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  platform::Awaitable<void> on_node_message(basic_types::PartyMessage<typename Kind::NodeMessage> message);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  // This pointer makes the actor move-only, and a moved-from actor holds null here.
  std::unique_ptr<Reply> reply_;
  OperationTimeouts timeouts_;
};

// A class and not an alias, because it has to name itself as `Self`. The inherited constructor
// keeps its default for `timeouts`.
class UpdatePermissionsDealer final : public ResultCollectingDealer<UpdatePermissionsKind, UpdatePermissionsDealer> {
 public:
  using ResultCollectingDealer::ResultCollectingDealer;
};

class DeleteValuesDealer final : public ResultCollectingDealer<DeleteValuesKind, DeleteValuesDealer> {
 public:
  using ResultCollectingDealer::ResultCollectingDealer;
};

// These suppress implicit instantiation of the non-inline members in each including unit, so one
// source file must hold the matching explicit instantiations or linking fails.
extern template class ResultCollectingDealer<UpdatePermissionsKind, UpdatePermissionsDealer>;
extern template class ResultCollectingDealer<DeleteValuesKind, DeleteValuesDealer>;

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::UpdatePermissionsDealer);
ACTASK_EXTERN_SPAWN(client::dealer::DeleteValuesDealer);
