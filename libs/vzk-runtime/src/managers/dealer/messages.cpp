/*
 * Builds, serializes and prints the messages that report on dealer actions. Constructors and
 * factories pick a case of each closed set, the encode/decode and write_record/read_record pairs
 * carry values to the wire and back, and the to_string overloads produce log text.
 * DealerManagerMessage is the outer envelope: its cases pair an action id with an inner message,
 * so the id can be fetched or printed without knowing which case is held. A writer and its reader
 * must handle the same fields in the same order, because these functions put no field names on the
 * wire.
 */
#include "vzk_runtime/managers/dealer/messages.h"

#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "managers/record_wire.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdateValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrieveValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrievePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreProgramDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreEncryptedBlobDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(DeleteValuesDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdatePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(DealerManagerMessage)

StoreValueDealerMessage::StoreValueDealerMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result) {
  // Within the class the bare name ActionResult means the case, which is why the parameter type
  // has to be spelled vzk_runtime::ActionResult. The emplace replaces whatever case the variant
  // held when the body began.
  cases().emplace<ActionResult>(std::move(result));
}
UpdateValueDealerMessage::UpdateValueDealerMessage(vzk_runtime::ActionResult<Uuid, UpdateValueError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
RetrieveValueDealerMessage::RetrieveValueDealerMessage(vzk_runtime::ActionResult<Uuid, RetrieveValueError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
ComputeDealerMessage::ComputeDealerMessage(vzk_runtime::ActionResult<Uuid, ComputeError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
RetrievePermissionsDealerMessage::RetrievePermissionsDealerMessage(
    vzk_runtime::ActionResult<Uuid, RetrievePermissionsError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
StoreProgramDealerMessage::StoreProgramDealerMessage(vzk_runtime::ActionResult<Uuid, StoreProgramError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
// Failures are reported with StoreValueError, the same error type that StoreValueDealerMessage
// uses, so a change to that type affects both messages.
StoreEncryptedBlobDealerMessage::StoreEncryptedBlobDealerMessage(
    vzk_runtime::ActionResult<Uuid, StoreValueError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
// Success carries no value here, while the other result constructors in this group hand back a
// Uuid.
DeleteValuesDealerMessage::DeleteValuesDealerMessage(vzk_runtime::ActionResult<void, DeleteValuesError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
UpdatePermissionsDealerMessage::UpdatePermissionsDealerMessage(
    vzk_runtime::ActionResult<Uuid, UpdatePermissionsError> result) {
  cases().emplace<ActionResult>(std::move(result));
}

// These two cases are made without arguments: which case is held is all the message says.
StoreProgramDealerMessage StoreProgramDealerMessage::action_initialized() { return make<ActionInitialized>(); }
StoreEncryptedBlobDealerMessage StoreEncryptedBlobDealerMessage::ready() { return make<Ready>(); }

// A range of pool offsets: start, then end.
template <encoding::WireWriter W>
void encode(W& w, const PreprocessingPoolStatus::Range& range) {
  // Both bounds go out as u64, so swapping them on one side only would still decode and would give
  // a reversed range. Keep this order in step with read_fields below.
  w.put_u64(range.start);
  w.put_u64(range.end);
}
template <encoding::WireReader R>
record_wire::DecodeResult decode(R& r, PreprocessingPoolStatus::Range& out) {
  return record_wire::read_fields(r, out.start, out.end);
}

namespace {
// Each record in this group consists of a single field, and write_record adds no framing of its
// own. The template serves both the size counter and the real writer, so the counted size comes
// from the same calls as the written bytes.
template <class W>
void write_record(W& w, const PreprocessingPoolStatus& m) {
  w.put(m.element_offsets);
}
template <class R>
record_wire::DecodeResult read_record(R& r, PreprocessingPoolStatus& out) {
  return r.get(out.element_offsets);
}
template <class W>
void write_record(W& w, const ProveSecretExistsError& m) {
  w.put(m.text);
}
template <class R>
record_wire::DecodeResult read_record(R& r, ProveSecretExistsError& out) {
  return r.get(out.text);
}
template <class W>
void write_record(W& w, const ProveSecretExistsResponse& m) {
  w.put(m.result);
}
template <class R>
record_wire::DecodeResult read_record(R& r, ProveSecretExistsResponse& out) {
  return r.get(out.result);
}
template <class W>
void write_record(W& w, const QueryPoolStatusCoordinatorResponseMessage& m) {
  w.put(m.result);
}
template <class R>
record_wire::DecodeResult read_record(R& r, QueryPoolStatusCoordinatorResponseMessage& out) {
  return r.get(out.result);
}
}  // namespace

// Each use defines four encode overloads (size counter and writer, for ConfigA and ConfigC) and
// two decode overloads. They are ordinary functions, not templates, so the write_record and
// read_record overloads for the type must already be declared above this point.
TAVRIX_DEFINE_RECORD_WIRE(QueryPoolStatusCoordinatorResponseMessage)
TAVRIX_DEFINE_RECORD_WIRE(PreprocessingPoolStatus)
TAVRIX_DEFINE_RECORD_WIRE(ProveSecretExistsError)
TAVRIX_DEFINE_RECORD_WIRE(ProveSecretExistsResponse)

TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrieveValueDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrievePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreProgramDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreEncryptedBlobDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(DeleteValuesDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdatePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(DealerManagerMessage)

Uuid DealerManagerMessage::action_id() const {
  // One generic lambda covers the whole set because every alternative has an action_id; a new case
  // without that member would not compile. The id is returned by value, so it outlives the
  // message.
  return std::visit([](const auto& m) { return m.action_id; }, cases());
}

std::string to_string(const ProveSecretExistsError& error) { return "failed to prove secret exists: " + error.text; }

namespace {
// These texts are the nodes' log vocabulary and are kept as they are, unbalanced parentheses and all.
template <class Result>
std::string outcome_text(const Result& outcome) {
  // Tells only success from failure; the value or error inside is not printed. It is a template
  // because the outcomes differ in their value and error types.
  return outcome.result.has_value() ? "ActionResult(Ok(...)" : "ActionResult( Err(...)";
}
}  // namespace

namespace {
// Indexed by tag(), so the order must be that of the cases in DealerManagerMessage: tag 3 gives
// "Compute" and tag 10 gives "StoreEncryptedBlob".
constexpr std::string_view kDealerCaseNames[] = {
    "StoreValue",   "RetrievePermissions", "RetrieveValue",           "Compute",
    "StoreProgram", "UpdateValue",         "DeleteValues",            "UpdatePermissions",
    "QueryPoolStatusResponse", "QuoteResponse", "StoreEncryptedBlob", "ProveSecretExists",
};
// Catches a missing or surplus name, which also keeps the lookup by tag in bounds. Two swapped
// names would still pass, so check the order by hand when adding a case.
static_assert(std::size(kDealerCaseNames) == DealerManagerMessage::case_count);

// The branch must be `if constexpr`: for other message types the discarded call to
// to_string(m.message) is never instantiated, so those types need no such overload. A blob message
// in its Ready case prints as "StoreEncryptedBlob(<id>, Ready)".
template <class M>
std::string case_text(std::string_view name, const ActionMessage<M>& m) {
  const std::string id = boost::uuids::to_string(m.action_id);
  // Only these three families show their message.
  if constexpr (std::is_same_v<M, StoreValueDealerMessage> || std::is_same_v<M, StoreProgramDealerMessage> ||
                std::is_same_v<M, StoreEncryptedBlobDealerMessage>) {
    return fmt::format("{}({}, {})", name, id, to_string(m.message));
  } else {
    return fmt::format("{}({})", name, id);
  }
}
}  // namespace

std::string to_string(const DealerManagerMessage& message) {
  // The name comes from the tag while the visit supplies the typed message, since case_text cannot
  // tell from the type alone which label to print.
  const std::string_view name = kDealerCaseNames[message.tag()];
  return std::visit([&](const auto& m) { return case_text(name, m); }, message.cases());
}

std::string to_string(const StoreValueDealerMessage& message) {
  if (const auto* outcome = message.get_if<StoreValueDealerMessage::ActionResult>()) return outcome_text(*outcome);
  return "StateMachine(...)";
}

std::string to_string(const StoreEncryptedBlobDealerMessage& message) {
  if (const auto* outcome = message.get_if<StoreEncryptedBlobDealerMessage::ActionResult>()) {
    return outcome_text(*outcome);
  }
  return "Ready";
}

std::string to_string(const StoreProgramDealerMessage& message) {
  if (const auto* outcome = message.get_if<StoreProgramDealerMessage::ActionResult>()) {
    // Uses its own wording with closed parentheses instead of outcome_text, so a successful store
    // reads "ActionResult(Ok(_))" here but "ActionResult(Ok(...)" for values and blobs.
    return outcome->result.has_value() ? "ActionResult(Ok(_))" : "ActionResult(Err(_))";
  }
  return "ActionInitialized";
}

}  // namespace vzk_runtime
