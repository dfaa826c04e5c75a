#include <type_traits>
#include <utility>

#include "protocols/closed_set_wire.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_sm::sm {

namespace {

// Messages move into queues and containers that rely on moves that cannot throw.
template <class M>
constexpr bool kNothrowMoves = std::is_nothrow_move_constructible_v<M> && std::is_nothrow_move_assignable_v<M>;

static_assert(kNothrowMoves<store_value::dealer::StoreDealerStateMachineMessage>);
static_assert(kNothrowMoves<store_value::compute::StoreComputeStateMachineMessage>);
static_assert(kNothrowMoves<update_value::dealer::UpdateDealerStateMachineMessage>);
static_assert(kNothrowMoves<update_value::compute::UpdateComputeStateMachineMessage>);
static_assert(kNothrowMoves<retrieve::dealer::RetrieveDealerStateMachineMessage>);

}  // namespace

namespace store_value::dealer {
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
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrieveDealerStateMachineMessage)
RetrieveDealerStateMachineMessage RetrieveDealerStateMachineMessage::ludra_values(ludra_value::EncodedValue value) {
  return make<LudraValues>(std::move(value));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrieveDealerStateMachineMessage)
}  // namespace retrieve::dealer

}  // namespace vzk_sm::sm
