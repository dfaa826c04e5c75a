/*
 * Builds, serializes and prints the messages about compute results. A ResultManagerMessage either
 * carries a ComputeResultMessage for one action id, holding state machine traffic or the final
 * outcome, or asks for a compute result to be scheduled. The factories select the case, and the
 * macros supply the wire code.
 */
#include "vzk_runtime/managers/result/messages.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "managers/record_wire.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeResultMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ResultManagerMessage)

ComputeResultMessage::ComputeResultMessage(vzk_runtime::ActionResult<boost::uuids::uuid, ComputeError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
ComputeResultMessage ComputeResultMessage::state_machine(
    vzk_sm::sm::compute::result::ComputeResultStateMachineMessage message) {
  return make<StateMachine>(std::move(message));
}
ResultManagerMessage ResultManagerMessage::compute(boost::uuids::uuid action_id, ComputeResultMessage message) {
  // The action id is attached here because ComputeResultMessage itself is given none.
  return make<Compute>(ActionMessage<ComputeResultMessage>{action_id, std::move(message)});
}
// The parameter type is qualified because, inside the class, the plain name ScheduleComputeResult
// is the case passed to make.
ResultManagerMessage ResultManagerMessage::schedule_compute_result(vzk_runtime::ScheduleComputeResult message) {
  return make<ScheduleComputeResult>(std::move(message));
}

namespace {
template <class W>
void write_record(W& w, const ScheduleComputeResult& m) {
  // This order is repeated in read_record, so change both together.
  w.put(m.compute_id);
  w.put(m.dealer_party);
  w.put(m.compute_parties);
  w.put_u64(m.polynomial_degree);
  w.put(m.prime);
}
template <class R>
record_wire::DecodeResult read_record(R& r, ScheduleComputeResult& out) {
  return record_wire::read_fields(r, out.compute_id, out.dealer_party, out.compute_parties, out.polynomial_degree,
                                  out.prime);
}
}  // namespace

TAVRIX_DEFINE_RECORD_WIRE(ScheduleComputeResult)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeResultMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ResultManagerMessage)

std::string to_string(const ResultManagerMessage& message) {
  // Only the action id is shown, never the inner message.
  if (const auto* compute = message.get_if<ResultManagerMessage::Compute>()) {
    return "Compute(" + boost::uuids::to_string(compute->action_id) + ")";
  }
  return "ScheduleComputeResult(...)";
}

}  // namespace vzk_runtime
