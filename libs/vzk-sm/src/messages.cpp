/*
 * Defines the messages for storing, updating and retrieving values. Storing and updating have the
 * same pair of shapes, blinding factor shares towards the dealer and encrypted values towards the
 * nodes, but they stay separate types so that one operation's message cannot be given to the
 * other's machine. Retrieving needs just one message here, which carries a single encoded value
 * from a node.
 */
#include <type_traits>
#include <utility>

#include "protocols/closed_set_members.h"
#include "protocols/closed_set_wire.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_sm::sm {

// Checked at build time because handle_message takes each message by value and moves its parts
// onwards; a new case with a throwing move would fail here and not in some distant template.
static_assert(protocols::kNothrowMovable<store_value::dealer::StoreDealerStateMachineMessage>);
static_assert(protocols::kNothrowMovable<store_value::compute::StoreComputeStateMachineMessage>);
static_assert(protocols::kNothrowMovable<update_value::dealer::UpdateDealerStateMachineMessage>);
static_assert(protocols::kNothrowMovable<update_value::compute::UpdateComputeStateMachineMessage>);
static_assert(protocols::kNothrowMovable<retrieve::dealer::RetrieveDealerStateMachineMessage>);

namespace store_value::dealer {
// The members macro supplies what make and the accessors need, and the wire macro after the
// factory supplies the encoding; a new message type that travels needs both.
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreDealerStateMachineMessage)
StoreDealerStateMachineMessage StoreDealerStateMachineMessage::set_blinding_factors(EncodedBlindingFactorShares shares) {
  return make<SetBlindingFactors>(std::move(shares));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreDealerStateMachineMessage)
}  // namespace store_value::dealer
namespace store_value::compute {
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreComputeStateMachineMessage)
StoreComputeStateMachineMessage StoreComputeStateMachineMessage::set_values(EncodedValues values) {
  return make<SetValues>(std::move(values));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreComputeStateMachineMessage)
}  // namespace store_value::compute
namespace update_value::dealer {
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdateDealerStateMachineMessage)
UpdateDealerStateMachineMessage UpdateDealerStateMachineMessage::set_blinding_factors(EncodedBlindingFactorShares shares) {
  return make<SetBlindingFactors>(std::move(shares));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateDealerStateMachineMessage)
}  // namespace update_value::dealer
namespace update_value::compute {
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdateComputeStateMachineMessage)
UpdateComputeStateMachineMessage UpdateComputeStateMachineMessage::set_values(EncodedValues values) {
  return make<SetValues>(std::move(values));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateComputeStateMachineMessage)
}  // namespace update_value::compute
namespace retrieve::dealer {
// The payload is one EncodedValue and not a map by name, so a retrieval deals with one value at a
// time.
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrieveDealerStateMachineMessage)
RetrieveDealerStateMachineMessage RetrieveDealerStateMachineMessage::ludra_values(ludra_value::EncodedValue value) {
  return make<LudraValues>(std::move(value));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrieveDealerStateMachineMessage)
}  // namespace retrieve::dealer

}  // namespace vzk_sm::sm
