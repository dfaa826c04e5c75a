#pragma once

// Hands each node message for the client's dealer side to the operation actor registered under
// its action id, in the registry its case names. Nothing here reads the payload or waits for room
// in an actor's queue; a message that cannot be delivered is logged and dropped.

#include <string>
#include <string_view>
#include <utility>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/query_actions.h"
#include "client/managers/dealer/compute_dealer.h"
#include "client/managers/dealer/result_collecting_dealer.h"
#include "client/managers/dealer/retrieve_dealer.h"
#include "client/managers/dealer/retrieve_permissions_dealer.h"
#include "client/managers/dealer/store_encrypted_blob_dealer.h"
#include "client/managers/dealer/store_program_dealer.h"
#include "client/managers/dealer/value_dealer.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/tracing.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/registry/action_registry.h"

namespace client::dealer {

inline constexpr const char* kDealerRoutingTarget = "client::managers::dealer::handlers";

// The registries of the query actors' request objects.
struct QueryRegistries {
  vzk_runtime::registry::ActionRegistry<QueryPoolStatusDealer> pool_status;
  vzk_runtime::registry::ActionRegistry<QuoteAction> quote;
  vzk_runtime::registry::ActionRegistry<ProveSecretExists> prove_secret_exists;
};

class DealerRouting {
 public:
  // `owner`: the debug text of the dealer manager that routes, for its span.
  DealerRouting(std::string owner, vzk_runtime::registry::ActionRegistry<StoreValueDealer> store_value,
                vzk_runtime::registry::ActionRegistry<UpdateValueDealer> update_value);

  // The query actors' rows; without them their answers find no actor.
  DealerRouting& with_queries(QueryRegistries queries);
  // The registries of the further rows; a row left without one finds no actor.
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<RetrieveDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<RetrievePermissionsDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<StoreProgramDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<DeleteValuesDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<UpdatePermissionsDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<StoreEncryptedBlobDealer> registry);
  DealerRouting& attach(vzk_runtime::registry::ActionRegistry<ComputeDealer> registry);

  // Always ends well: a failure is one error line and the message is dropped.
  platform::Awaitable<void> handle(basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const;

  // Forwards the payload with its sender into the queue of the actor under `action_id`.
  template <class A, class P>
  static platform::Awaitable<platform::Result<void>> route(const Uuid& action_id, basic_types::PartyId party,
                                                           P message,
                                                           const vzk_runtime::registry::ActionRegistry<A>& registry) {
    co_return registry.send(action_id, basic_types::PartyMessage<P>(std::move(party), std::move(message)));
  }

  // A span with no parent, carrying the action id and the trace id every span of the action shares.
  static platform::tracing::SpanRef root_span(std::string_view name, const Uuid& action_id);
  // The id's 16 bytes read as a little-endian unsigned 128-bit integer, in decimal.
  static std::string trace_id(const Uuid& action_id);

 private:
  platform::Awaitable<void> handle_in_span(basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const;
  platform::Awaitable<platform::Result<void>> dispatch(basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const;

  std::string owner_;
  vzk_runtime::registry::ActionRegistry<StoreValueDealer> store_value_;
  vzk_runtime::registry::ActionRegistry<UpdateValueDealer> update_value_;
  QueryRegistries queries_;
  vzk_runtime::registry::ActionRegistry<RetrieveDealer> retrieve_value_;
  vzk_runtime::registry::ActionRegistry<RetrievePermissionsDealer> retrieve_permissions_;
  vzk_runtime::registry::ActionRegistry<StoreProgramDealer> store_program_;
  vzk_runtime::registry::ActionRegistry<DeleteValuesDealer> delete_values_;
  vzk_runtime::registry::ActionRegistry<UpdatePermissionsDealer> update_permissions_;
  vzk_runtime::registry::ActionRegistry<StoreEncryptedBlobDealer> store_encrypted_blob_;
  vzk_runtime::registry::ActionRegistry<ComputeDealer> compute_;
};

}  // namespace client::dealer
