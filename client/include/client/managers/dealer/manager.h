#pragma once

// The actor through which the client does everything it does as a dealer: it answers the client
// core's in-process requests through the request objects of its `Api`, and routes the nodes'
// dealer messages to the running operation actors. Every message is handled in a task of its own
// on a copy of the manager, so a slow request never holds up another.

#include <memory>
#include <string>

#include "actask/parallel_runner.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/api/api.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/messages.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"

namespace client::dealer {

inline constexpr const char* kDealerManagerTarget = "client::managers::dealer::manager";

class DealerManager {
 public:
  using Error = platform::Error;
  using Runner = actask::AcTaskParallelRunner;
  using Handled = platform::Result<void, Error>;
  using Inbound = basic_types::PartyMessage<vzk_runtime::TransportMessage>;
  using NodeMessage = basic_types::PartyMessage<vzk_runtime::DealerManagerMessage>;

  DealerManager(actask::TaskHandler<DealerManager> handler, api::Api api);
  DealerManager(DealerManager&&) noexcept = default;
  DealerManager& operator=(DealerManager&&) noexcept = default;

  [[nodiscard]] DealerManager clone() const;

  platform::Awaitable<Handled> start();

  // Node messages and the handlers' own error results: routed by action id; never fails.
  platform::Awaitable<Handled> handle(NodeMessage message);

  // A failure to deliver an error result to the operation's actor is logged, not returned: the
  // manager must keep serving, and an actor that exists is bounded by its watchdog.
  platform::Awaitable<Handled> handle(messages::ScheduleStoreValue request,
                                      actask::Reply<messages::ScheduleStoreValue::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleUpdateValue request,
                                      actask::Reply<messages::ScheduleUpdateValue::Response> reply);

  // The further requests, each in its own handlers/ module.
  platform::Awaitable<Handled> handle(messages::ScheduleRetrieveValue request,
                                      actask::Reply<messages::ScheduleRetrieveValue::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleRetrievePermissions request,
                                      actask::Reply<messages::ScheduleRetrievePermissions::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleUpdatePermissions request,
                                      actask::Reply<messages::ScheduleUpdatePermissions::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleDeleteValues request,
                                      actask::Reply<messages::ScheduleDeleteValues::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleStoreProgram request,
                                      actask::Reply<messages::ScheduleStoreProgram::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleCompute request,
                                      actask::Reply<messages::ScheduleCompute::Response> reply);
  platform::Awaitable<Handled> handle(messages::ScheduleStoreEncryptedBlob request,
                                      actask::Reply<messages::ScheduleStoreEncryptedBlob::Response> reply);
  // Shape B: answered here with the request object's result.
  platform::Awaitable<Handled> handle(messages::ScheduleProveSecretExists request,
                                      actask::Reply<messages::ScheduleProveSecretExists::Response> reply);
  // Shape C: a cluster that cannot be looked up releases the reply unanswered.
  platform::Awaitable<Handled> handle(messages::ScheduleQueryPoolStatus request,
                                      actask::Reply<messages::ScheduleQueryPoolStatus::Response> reply);
  // Quotes: answered here, never through an actor; every failure reaches the caller as a
  // price-quote error, so this handler never fails on its own.
  platform::Awaitable<Handled> handle(messages::ScheduleQuoteRequest request,
                                      actask::Reply<messages::ScheduleQuoteRequest::Response> reply);

  // Takes the dealer case of an inbound message for the manager's queue; hands any other back.
  static std::shared_ptr<vzk_runtime::manager::Acceptor<Inbound>> into_acceptor(
      actask::TaskSender<DealerManager> sender);

  [[nodiscard]] const api::Api& api() const { return api_; }
  // The manager's own handle; its handlers put their error results through this copy's sender.
  actask::TaskHandler<DealerManager>& handler() { return handler_; }
  // "DealerManager<<actor identity>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  DealerManager(api::Api api, actask::TaskHandler<DealerManager> handler, std::shared_ptr<const DealerRouting> routing);

  api::Api api_;
  actask::TaskHandler<DealerManager> handler_;
  std::shared_ptr<const DealerRouting> routing_;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::DealerManager);
