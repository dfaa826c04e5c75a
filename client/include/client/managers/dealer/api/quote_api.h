#pragma once

// The request object of price quotes: each quote is a query actor of its own, under a fresh
// action id, that asks the cluster's leader; the caller waits for the actor's answer here.

#include <memory>

#include "basic_types/party_id.h"
#include "client/managers/dealer/query_actions.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/managers/coordination/quote_request.h"
#include "vzk_runtime/managers/dealer/quote.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"

namespace client::dealer::api {

class QuoteApi {
 public:
  using Transport = vzk_runtime::services::transport::TransportService;
  using Registry = vzk_runtime::registry::ActionRegistry<QuoteAction>;
  using Answer = platform::Result<vzk_runtime::Signed<vzk_runtime::Quote>, vzk_runtime::PriceQuoteError>;

  // `actor_runs` counts the runs of the actors spawned here until each is over.
  explicit QuoteApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs = {},
                    OperationTimeouts timeouts = {});

  // The leader's signed quote, or why there is none: a refused spawn, an actor gone without an
  // answer ("response channel dropped") or the actor's own failure.
  platform::Awaitable<Answer> generate_quote(vzk_runtime::QuoteRequest request, basic_types::PartyId leader) const;

  // Another handle on the running actors.
  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  Registry registry_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer::api
