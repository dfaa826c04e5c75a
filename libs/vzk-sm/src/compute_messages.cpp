/*
 * Defines the messages of a computation: blinding factor shares to the dealer, encrypted values to
 * the nodes, and output shares to the result machine. Macros supply the common members and wire
 * forms, and each named factory moves its payload into the one case it builds.
 */
#include <type_traits>
#include <utility>

#include "protocols/closed_set_members.h"
#include "protocols/closed_set_wire.h"
#include "vzk_sm/compute_messages.h"

namespace vzk_sm::sm {

// The machines pass messages by value and move them at each step, so a member whose move may throw
// stops the build here.
static_assert(protocols::kNothrowMovable<compute::dealer::ComputeDealerStateMachineMessage>);
static_assert(protocols::kNothrowMovable<compute::compute::ComputeComputeStateMachineMessage>);
static_assert(protocols::kNothrowMovable<compute::result::ComputeResultStateMachineMessage>);

namespace compute::dealer {
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeDealerStateMachineMessage)
ComputeDealerStateMachineMessage ComputeDealerStateMachineMessage::set_party_shares(EncodedBlindingFactorShares shares) {
  return make<SetPartyShares>(std::move(shares));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeDealerStateMachineMessage)
}  // namespace compute::dealer
namespace compute::compute {
// Takes the members macro alone, without the wire macro its two neighbours use.
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeComputeStateMachineMessage)
ComputeComputeStateMachineMessage ComputeComputeStateMachineMessage::set_values(EncodedValues values) {
  return make<SetValues>(std::move(values));
}
}  // namespace compute::compute
namespace compute::result {
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeResultStateMachineMessage)
ComputeResultStateMachineMessage ComputeResultStateMachineMessage::set_party_outputs(EncodedValues outputs) {
  return make<SetPartyOutputs>(std::move(outputs));
}
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeResultStateMachineMessage)
}  // namespace compute::result

}  // namespace vzk_sm::sm
