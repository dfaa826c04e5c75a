#pragma once

// The dealer actor of storing blobs prepared for each node. Every node tells the client it is
// ready; once all configured nodes are, the actor sends each its own bytes, signed separately.
// The blobs must name exactly the configured parties: bytes meant for anyone else never leave.

#include <map>
#include <memory>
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
#include "platform/error.h"
#include "platform/result.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer {

using Uuid = boost::uuids::uuid;

inline constexpr const char* kStoreEncryptedBlobTarget = "client::managers::dealer::store_encrypted_blob_dealer";

class StoreEncryptedBlobDealer final
    : public vzk_runtime::actions::action::Action<StoreEncryptedBlobDealer, Uuid, vzk_runtime::StoreValueError>,
      public vzk_runtime::actions::store_encrypted_blob::store_encrypted_blob_action::StoreEncryptedBlobAction<
          StoreEncryptedBlobDealer>,
      public operation_actor::OperationActorFrame<StoreEncryptedBlobDealer, Uuid, vzk_runtime::StoreValueError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = vzk_runtime::StoreValueError;
  using Answer = platform::Result<Uuid, OperationError>;
  using Reply = actask::Reply<Answer>;
  using Config = vzk_runtime::actions::config::ActionConfig<StoreEncryptedBlobDealer>;
  using Blobs = std::map<basic_types::PartyId, std::vector<std::uint8_t>>;

  StoreEncryptedBlobDealer(Uuid action_id, Config config, Reply reply, Blobs blobs,
                           vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts = {});
  StoreEncryptedBlobDealer(StoreEncryptedBlobDealer&&) noexcept = default;
  StoreEncryptedBlobDealer& operator=(StoreEncryptedBlobDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::StoreEncryptedBlobDealerMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);
  platform::Awaitable<Handled> handle(operation_actor::StartBoundElapsed);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<StoreEncryptedBlobDealer>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(Answer outcome);
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // "StoreEncryptedBlobDealer<<action id>>".
  [[nodiscard]] std::string debug_string() const;

  // Takes one party's readiness; once no configured party is pending, uploads every blob.
  platform::Awaitable<platform::Result<void>> handle_ready(basic_types::PartyId party);

 private:
  platform::Awaitable<void> on_node_message(
      basic_types::PartyMessage<vzk_runtime::StoreEncryptedBlobDealerMessage> message);
  platform::Awaitable<void> report_failure(std::string text);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  std::set<basic_types::PartyId> pending_nodes_;
  Blobs blobs_;
  vzk_runtime::UserCredentials user_credentials_;
  OperationTimeouts timeouts_;
  // Set once the action has reported its failure: readiness arriving before the action ends must
  // not upload anything, least of all blobs that name parties outside the cluster.
  bool failed_ = false;
  // Set once the blobs have gone: a repeated notice after that must not send them again.
  bool uploaded_ = false;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::StoreEncryptedBlobDealer);
