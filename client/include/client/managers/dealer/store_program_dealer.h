#pragma once

// The dealer actor of storing a program. Every node tells the client it has set the action up;
// once all configured nodes have, the actor signs the program once and sends every node a copy.
// A failed upload is reported to the caller and the nodes at once.

#include <memory>
#include <optional>
#include <set>
#include <string>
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
#include "vzk_runtime/user_credentials.h"

namespace compiler_backend {
class ProgramMIR;
}

namespace client::dealer {

using Uuid = boost::uuids::uuid;

inline constexpr const char* kStoreProgramTarget = "client::managers::dealer::store_program_dealer";

class StoreProgramDealer final
    : public vzk_runtime::actions::action::Action<StoreProgramDealer, Uuid, vzk_runtime::StoreProgramError>,
      public vzk_runtime::actions::store_program::store_program_action::StoreProgramAction<StoreProgramDealer>,
      public operation_actor::OperationActorFrame<StoreProgramDealer, Uuid, vzk_runtime::StoreProgramError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = vzk_runtime::StoreProgramError;
  using Answer = platform::Result<Uuid, OperationError>;
  using Reply = actask::Reply<Answer>;
  using Config = vzk_runtime::actions::config::ActionConfig<StoreProgramDealer>;

  StoreProgramDealer(Uuid action_id, Config config, Reply reply, compiler_backend::ProgramMIR program,
                     vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts = {});
  StoreProgramDealer(StoreProgramDealer&&) noexcept;
  StoreProgramDealer& operator=(StoreProgramDealer&&) noexcept;
  ~StoreProgramDealer();

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::StoreProgramDealerMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<StoreProgramDealer>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(Answer outcome);
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // "StoreProgramDealer<<action id>>".
  [[nodiscard]] std::string debug_string() const;

  // Signs the program once and sends every configured party a copy; the program leaves the actor
  // whether or not this succeeds.
  platform::Awaitable<platform::Result<void, OperationError>> send_program();

 private:
  platform::Awaitable<void> on_node_message(basic_types::PartyMessage<vzk_runtime::StoreProgramDealerMessage> message);
  platform::Awaitable<void> on_initialized(basic_types::PartyId party);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  std::unique_ptr<vzk_runtime::StoreProgramMessageBody> program_;
  vzk_runtime::UserCredentials user_credentials_;
  std::set<basic_types::PartyId> initialized_nodes_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::StoreProgramDealer);
