/*
 * Takes messages sent to the dealer manager and passes each to the action registry for its
 * operation. The path runs from handle, which opens a span, through handle_in_span, which applies
 * the fault filter and logs failures, to dispatch, which picks the registry by message type. Two
 * registries arrive with the constructor and the others are filled in through with_queries and
 * attach. The routing path reads these members without taking a lock here, so finish that set-up
 * before messages are handled.
 */
#include "client/managers/dealer/dealer_routing.h"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/uuid/uuid_io.hpp>

#include "client/fault_filter.h"
#include "platform/in_span.h"
#include "platform/runtime.h"

namespace client::dealer {

DealerRouting::DealerRouting(std::string owner, vzk_runtime::registry::ActionRegistry<StoreValueDealer> store_value,
                             vzk_runtime::registry::ActionRegistry<UpdateValueDealer> update_value)
    : owner_(std::move(owner)), store_value_(std::move(store_value)), update_value_(std::move(update_value)) {}

// Replaces the whole set of query registries at once. Returning the object itself lets set-up
// calls be chained, as the attach overloads do too.
DealerRouting& DealerRouting::with_queries(QueryRegistries queries) {
  queries_ = std::move(queries);
  return *this;
}

// The registry's type selects the overload, so call sites need no operation name. Attaching the
// same type again replaces the earlier registry.
DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<RetrieveDealer> registry) {
  retrieve_value_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<RetrievePermissionsDealer> registry) {
  retrieve_permissions_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<StoreProgramDealer> registry) {
  store_program_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<DeleteValuesDealer> registry) {
  delete_values_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<UpdatePermissionsDealer> registry) {
  update_permissions_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<StoreEncryptedBlobDealer> registry) {
  store_encrypted_blob_ = std::move(registry);
  return *this;
}

DealerRouting& DealerRouting::attach(vzk_runtime::registry::ActionRegistry<ComputeDealer> registry) {
  compute_ = std::move(registry);
  return *this;
}

// Gives the id as decimal text. For bytes 01 02 followed by fourteen zeros, the loop ends with 2 *
// 256 + 1 = 513; the digits come out as 3, 1, 5 and are reversed to "513". The largest id needs 39
// digits.
std::string DealerRouting::trace_id(const Uuid& action_id) {
  // 16 bytes read as one little-endian number; GCC's 128-bit integer holds it whole.
  __extension__ typedef unsigned __int128 Wide;
  Wide value = 0;
  // Counts from the last byte down to index 0, so the first byte ends up lowest. Testing before
  // the decrement keeps the unsigned index from wrapping inside the body.
  for (std::size_t i = action_id.size(); i-- > 0;) value = (value << 8) | action_id.data[i];
  // The digit loop would produce an empty string for a zero id.
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Both attributes hold the same id, once as UUID text and once as the decimal number from
// trace_id, so a trace can be found by either form. It needs no instance, and handlers that
// schedule operations can use it as well.
platform::tracing::SpanRef DealerRouting::root_span(std::string_view name, const Uuid& action_id) {
  return std::make_shared<const platform::tracing::SpanData>(platform::tracing::SpanData{
      std::string(name),
      {{"action_id", boost::uuids::to_string(action_id)}, {"trace_id", trace_id(action_id)}},
      nullptr});
}

// Not a coroutine itself: it builds the span and wraps the inner coroutine. That coroutine works
// on this object's members, so the routing object must outlive the returned awaitable.
platform::Awaitable<void> DealerRouting::handle(
    basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const {
  auto span = platform::tracing::make_span("dealer_manager.handle_dealer_message",
                                           {platform::tracing::field("self", owner_)});
  return platform::in_span(std::move(span), handle_in_span(std::move(message)));
}

platform::Awaitable<void> DealerRouting::handle_in_span(
    basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const {
  // The failure line's text is taken before the message is routed: a node's shares are far
  // costlier to copy than to name.
  const std::string rendered = vzk_runtime::to_string(message.message);
  // Copied for the same log line, since the message is moved into dispatch before the outcome is
  // known.
  const basic_types::PartyId from = message.party;
  const auto verdict = fault_filter::judge(fault_filter::Hop::DealerToActor);
  // A dropped message ends here with no log line and no error. This check precedes the delay, so a
  // verdict that asks for both drops the message at once.
  if (verdict.drop) co_return;
  if (verdict.delay.count() > 0) co_await platform::sleep_for(verdict.delay);
  auto routed = co_await dispatch(std::move(message));
  // Failures stop here as a log line. The awaitable carries no result, so the caller cannot tell a
  // failed message from a routed one.
  if (!routed) {
    TAVRIX_ERROR(kDealerRoutingTarget, "Failed to process ({}) from {}: {}", rendered, to_string(from),
                 routed.error().to_string());
  }
}

// Finds the alternative the message holds and routes its payload, with the sender, to the matching
// registry under a root span for that action. An error from route is returned unchanged to
// handle_in_span.
platform::Awaitable<platform::Result<void>> DealerRouting::dispatch(
    basic_types::PartyMessage<vzk_runtime::DealerManagerMessage> message) const {
  using vzk_runtime::DealerManagerMessage;
  // The contents stay in this coroutine's frame, so the row pointers taken from them below remain
  // valid while the routing is awaited.
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  // A variant holds one alternative at a time, so at most one of these branches runs and their
  // order does not affect the result. A new message type needs a branch here and a registry to
  // route to.
  if (auto* row = std::get_if<DealerManagerMessage::StoreValue>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.store_value", id),
        route(id, std::move(party), std::move(row->message), store_value_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::UpdateValue>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.update_value", id),
        route(id, std::move(party), std::move(row->message), update_value_));
  }
  // This response and the next two are served from the set given to with_queries, not from
  // registries attached one by one.
  if (auto* row = std::get_if<DealerManagerMessage::QueryPoolStatusResponse>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(root_span("client.action.query_preprocessing_pool_status", id),
                                         route(id, std::move(party), std::move(row->message), queries_.pool_status));
  }
  // Quote responses are traced under a name that does not mention quotes; search traces for the
  // span name used here.
  if (auto* row = std::get_if<DealerManagerMessage::QuoteResponse>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(root_span("client.action.analyze_blinding_factors_requirements", id),
                                         route(id, std::move(party), std::move(row->message), queries_.quote));
  }
  if (auto* row = std::get_if<DealerManagerMessage::ProveSecretExists>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(root_span("client.action.prove_secret_exists", id),
                                         route(id, std::move(party), std::move(row->message),
                                               queries_.prove_secret_exists));
  }
  if (auto* row = std::get_if<DealerManagerMessage::RetrievePermissions>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.retrieve_permissions", id),
        route(id, std::move(party), std::move(row->message), retrieve_permissions_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::RetrieveValue>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.retrieve_value", id),
        route(id, std::move(party), std::move(row->message), retrieve_value_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::Compute>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(root_span("client.action.compute", id),
                                         route(id, std::move(party), std::move(row->message), compute_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::StoreProgram>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.store_program", id),
        route(id, std::move(party), std::move(row->message), store_program_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::DeleteValues>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.delete_values", id),
        route(id, std::move(party), std::move(row->message), delete_values_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::UpdatePermissions>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.update_permissions", id),
        route(id, std::move(party), std::move(row->message), update_permissions_));
  }
  if (auto* row = std::get_if<DealerManagerMessage::StoreEncryptedBlob>(&cases)) {
    const Uuid id = row->action_id;
    co_return co_await platform::in_span(
        root_span("client.action.store_encrypted_blob", id),
        route(id, std::move(party), std::move(row->message), store_encrypted_blob_));
  }
  // Reached when no branch above matched. The error is logged by handle_in_span, together with the
  // message text and its sender.
  co_return platform::fail(platform::Error("no operation actor takes this message yet"));
}

}  // namespace client::dealer
