/*
 * Each actor here holds one question and ends by passing a result to the inherited `terminate`,
 * which sends the caller's reply and then asks the actor's own handler to stop. `start` sets the
 * exchange going; after that a response message or an `ActorTimedOut` notice arrives at one of the
 * `handle` overloads. Start hooks and handlers have an `Infallible` error type, so a failed
 * operation reaches the caller through the reply, not through their return values. The reply and
 * the watchdog live in the base frame, while the derived types keep the party, the handler, the id
 * and the timeouts.
 */
#pragma once

// The three query actors: a price quote from the cluster's leader, a proof from one named party
// that a secret exists, and the leader's answer about its preprocessing pools.

#include <cstdint>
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
#include "client/managers/dealer/query_actor.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"

namespace client::dealer {

using Uuid = boost::uuids::uuid;
using TransportHandle = std::shared_ptr<vzk_runtime::services::transport::TransportService>;

inline constexpr const char* kQueryActionsTarget = "client::managers::dealer::actions::query";

class QuoteAction final
    : public QueryActorFrame<QuoteAction, vzk_runtime::Signed<vzk_runtime::Quote>, vzk_runtime::PriceQuoteError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  // The base frame needs this member: `terminate` tests it before logging a failed stop, so an
  // actor that does not declare it will not compile.
  static constexpr std::string_view kStopFailed{};

  // `reply` goes to the base frame, which is built before any member here. The members then
  // initialise in the order they are declared below, not in the order of these parameters.
  QuoteAction(actask::TaskHandler<QuoteAction> handler, Uuid action_id, basic_types::PartyId leader,
              TransportHandle transport, vzk_runtime::QuoteRequest request, Reply reply, OperationTimeouts timeouts = {});
  // A move empties the source's reply pointer, so `terminate` on a moved-from actor sends nothing
  // and only logs.
  QuoteAction(QuoteAction&&) noexcept = default;
  QuoteAction& operator=(QuoteAction&&) noexcept = default;

  // Sends the request to the leader, then starts the watchdog; a failed send answers at once.
  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::QuoteResponse> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  // Public and non-const because the base frame calls it on the derived type: `terminate` calls
  // `stop()` on the result, and `start_watchdog` clones its sender to deliver the timeout notice.
  actask::TaskHandler<QuoteAction>& handler() { return handler_; }
  [[nodiscard]] Uuid action_id() const { return action_id_; }
  // "BlindingFactorsRequirementsAction<<action id>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  void on_response(basic_types::PartyMessage<vzk_runtime::QuoteResponse> message);

  actask::TaskHandler<QuoteAction> handler_;
  basic_types::PartyId leader_;
  // Shared ownership keeps the transport service alive for as long as this actor exists.
  TransportHandle transport_;
  vzk_runtime::QuoteRequest request_;
  Uuid action_id_;
  OperationTimeouts timeouts_;
};

struct ProveSecretExistsInputs;

class ProveSecretExists final
    : public QueryActorFrame<ProveSecretExists, std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  // The `{}` is the place for the stop error's text, which `terminate` hands over together with
  // this format.
  static constexpr std::string_view kStopFailed = "ProveSecretExists failed while asking the handler to stop: {}";

  explicit ProveSecretExists(ProveSecretExistsInputs inputs);
  ProveSecretExists(ProveSecretExists&&) noexcept = default;
  ProveSecretExists& operator=(ProveSecretExists&&) noexcept = default;

  // Starts the watchdog, then sends the request to the party.
  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::ProveSecretExistsResponse> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  actask::TaskHandler<ProveSecretExists>& handler() { return handler_; }
  [[nodiscard]] Uuid action_id() const { return action_id_; }
  [[nodiscard]] std::string debug_string() const;

 private:
  basic_types::PartyId party_;
  std::string tx_hash_;
  actask::TaskHandler<ProveSecretExists> handler_;
  TransportHandle transport_;
  Uuid action_id_;
  OperationTimeouts timeouts_;
};

// Defined after the actor because `ProveSecretExists::Reply` can be named only once that class is
// complete. The constructor's declaration manages with the forward declaration above.
struct ProveSecretExistsInputs {
  basic_types::PartyId party;
  std::string tx_hash;
  actask::TaskHandler<ProveSecretExists> handler;
  TransportHandle transport;
  // Leaving this out gives a value-initialised id, not a freshly generated one, so set it whenever
  // actions must be told apart.
  Uuid action_id{};
  ProveSecretExists::Reply reply;
  OperationTimeouts timeouts{};
};

struct QueryPoolStatusInputs;

// Sends nothing: the request object sends the query once this actor is registered.
class QueryPoolStatusDealer final
    : public QueryActorFrame<QueryPoolStatusDealer, vzk_runtime::PreprocessingPoolStatus,
                             vzk_runtime::QueryPoolStatusError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  static constexpr std::string_view kStopFailed = "QueryPoolStatusAction failed while asking the handler to stop: {}";

  explicit QueryPoolStatusDealer(QueryPoolStatusInputs inputs);
  QueryPoolStatusDealer(QueryPoolStatusDealer&&) noexcept = default;
  QueryPoolStatusDealer& operator=(QueryPoolStatusDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(
      basic_types::PartyMessage<vzk_runtime::QueryPoolStatusCoordinatorResponseMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  actask::TaskHandler<QueryPoolStatusDealer>& handler() { return handler_; }
  [[nodiscard]] Uuid action_id() const { return action_id_; }
  [[nodiscard]] std::string debug_string() const;

 private:
  // There is no transport beside it, so this actor cannot put the question to the leader itself.
  basic_types::PartyId leader_;
  actask::TaskHandler<QueryPoolStatusDealer> handler_;
  Uuid action_id_;
  OperationTimeouts timeouts_;
};

struct QueryPoolStatusInputs {
  basic_types::PartyId leader;
  actask::TaskHandler<QueryPoolStatusDealer> handler;
  Uuid action_id{};
  QueryPoolStatusDealer::Reply reply;
  OperationTimeouts timeouts{};
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::QuoteAction);
ACTASK_EXTERN_SPAWN(client::dealer::ProveSecretExists);
ACTASK_EXTERN_SPAWN(client::dealer::QueryPoolStatusDealer);
