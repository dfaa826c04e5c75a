#pragma once

// The two request objects that ask one node a question and wait for its answer themselves: the
// leader's preprocessing pool status, and a node's proof that a secret exists. Neither takes the
// caller's reply slot; each spawns its actor with the sending end of a one-shot channel, awaits
// the other end and returns what the actor put there.

#include <cstdint>
#include <memory>
#include <vector>

#include "basic_types/party_id.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/query_actions.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"

namespace client::dealer::api {

class PoolStatusApi {
 public:
  using Request = messages::ScheduleQueryPoolStatus;
  using Error = vzk_runtime::QueryPoolStatusError;
  using Outcome = Request::Response;
  using Registry = vzk_runtime::registry::ActionRegistry<QueryPoolStatusDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  explicit PoolStatusApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs = {},
                         OperationTimeouts timeouts = {});

  // Draws its own action id; the actor is registered before the question leaves.
  platform::Awaitable<Outcome> schedule(basic_types::PartyId leader, Request request) const;
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(Uuid action_id, basic_types::PartyId leader,
                                                                     QueryPoolStatusDealer::Reply reply) const;
  // A failed send ends the request at once, with the transport's text.
  platform::Awaitable<platform::Result<void, Error>> schedule_coordinator(Uuid action_id, basic_types::PartyId leader,
                                                                          vzk_runtime::PaymentReceipt receipt) const;

  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  Registry registry_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

class ProveSecretExistsApi {
 public:
  using Request = messages::ScheduleProveSecretExists;
  using Error = vzk_runtime::ProveSecretExistsError;
  using Outcome = Request::Response;
  using Registry = vzk_runtime::registry::ActionRegistry<ProveSecretExists>;
  using Transport = vzk_runtime::services::transport::TransportService;

  explicit ProveSecretExistsApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs = {},
                                OperationTimeouts timeouts = {});

  // The actor asks the node when it starts.
  platform::Awaitable<Outcome> schedule(const Uuid& action_id, Request request) const;

  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  Registry registry_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer::api
