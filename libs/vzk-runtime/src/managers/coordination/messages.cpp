/*
 * Builds, encodes and describes the coordination manager's messages. Each case wraps its payload
 * in an action that carries an action id, and the wire form writes that id first and the payload
 * after it. The payload types each have a read and a write template, which a macro exposes as
 * overloads for both configurations. Readers stop at the first field that fails, so the output may
 * be partly filled and must not be used after an error.
 */
#include "vzk_runtime/managers/coordination/messages.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(CoordinationManagerMessage)

CoordinationManagerMessage CoordinationManagerMessage::quote_operation(boost::uuids::uuid action_id,
                                                                   QuoteRequest request) {
  // The id is kept only in the wrapper; the request has no copy of it.
  return make<QuoteOperation>(CoordinationAction<QuoteRequest>{action_id, std::move(request)});
}
CoordinationManagerMessage CoordinationManagerMessage::schedule_query_pool_status(boost::uuids::uuid action_id,
                                                                              PaymentReceipt receipt) {
  // The id is stored twice, in the wrapper and in the payload, and both copies are encoded. The
  // namespace is spelled out because the bare name means the case inside this class.
  return make<ScheduleQueryPoolStatus>(CoordinationAction<vzk_runtime::ScheduleQueryPoolStatus>{
      action_id, vzk_runtime::ScheduleQueryPoolStatus{action_id, std::move(receipt)}});
}

namespace {
using DecodeResult = platform::Result<void, encoding::DecodeError>;

template <class W>
void write(W& w, OperationType type) {
  // The enumerator's number goes on the wire as the variant index, so reordering the enumerators
  // changes the format.
  w.put_variant(static_cast<std::uint32_t>(type));
}
template <class R>
DecodeResult read(R& r, OperationType& out) {
  // The cast below is valid only for an index under kOperationTypeCount, so the count must grow
  // with the enum.
  auto index = r.variant(kOperationTypeCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<OperationType>(*index);
  return {};
}

template <class W>
void write(W& w, const PaymentReceipt& receipt) {
  w.put(receipt.signed_quote);
  w.put(receipt.transaction_hash);
}
template <class R>
DecodeResult read(R& r, PaymentReceipt& out) {
  // The quote is read before the hash, mirroring write; the early return passes the decoding error
  // on unchanged.
  if (auto ok = r.get(out.signed_quote); !ok) return ok;
  return r.get(out.transaction_hash);
}

template <class W>
void write(W& w, const ScheduleQueryPoolStatus& m) {
  w.put(m.action_id);
  w.put(m.receipt);
}
template <class R>
DecodeResult read(R& r, ScheduleQueryPoolStatus& out) {
  if (auto ok = r.get(out.action_id); !ok) return ok;
  return r.get(out.receipt);
}

// The constraint matters because E would otherwise match any type and compete with the other write
// overloads. It limits this template to the two result enums.
template <class W, class E>
  requires(std::same_as<E, GenerationResult> || std::same_as<E, DeletePreprocessingChunksResult>)
void write(W& w, E result) {
  w.put_variant(static_cast<std::uint32_t>(result));
}
template <class R, class E>
  requires(std::same_as<E, GenerationResult> || std::same_as<E, DeletePreprocessingChunksResult>)
DecodeResult read(R& r, E& out) {
  // Both enums have two outcomes, so one limit of 2 serves them. A third outcome would need this
  // number changed, as well as the debug texts below.
  auto index = r.variant(2);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

template <class W>
void write(W& w, const ResourcesRequestMessage& m) {
  w.put(m.operation_type);
  w.put(m.receipt);
}
template <class R>
DecodeResult read(R& r, ResourcesRequestMessage& out) {
  if (auto ok = r.get(out.operation_type); !ok) return ok;
  return r.get(out.receipt);
}
}  // namespace

// Expands to four encoders and two decoders for a type. The decoders take Type while the encoders
// take Param, which lets the caller choose how a value is passed.
#define TAVRIX_DEFINE_WIRE(Type, Param)                                                              \
  void encode(encoding::SizeCounter<encoding::ConfigA>& w, Param v) { write(w, v); }                \
  void encode(encoding::Writer<encoding::ConfigA>& w, Param v) { write(w, v); }                     \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, Param v) { write(w, v); }                \
  void encode(encoding::Writer<encoding::ConfigC>& w, Param v) { write(w, v); }                     \
  DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Type& out) { return read(r, out); }   \
  DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Type& out) { return read(r, out); }

TAVRIX_DEFINE_WIRE(OperationType, const OperationType&)
TAVRIX_DEFINE_WIRE(PaymentReceipt, const PaymentReceipt&)
TAVRIX_DEFINE_WIRE(ResourcesRequestMessage, const ResourcesRequestMessage&)
TAVRIX_DEFINE_WIRE(ScheduleQueryPoolStatus, const ScheduleQueryPoolStatus&)
TAVRIX_DEFINE_WIRE(GenerationResult, const GenerationResult&)
TAVRIX_DEFINE_WIRE(DeletePreprocessingChunksResult, const DeletePreprocessingChunksResult&)
#undef TAVRIX_DEFINE_WIRE

// Found by the case readers and writers below, which are instantiated only in this file.
template <encoding::WireWriter W, class M>
void encode(W& w, const CoordinationAction<M>& m) {
  // The id and the payload are written with nothing between them; decode below has to read them in
  // this order.
  w.put(m.action_id);
  w.put(m.message);
}
template <encoding::WireReader R, class M>
DecodeResult decode(R& r, CoordinationAction<M>& out) {
  if (auto ok = r.get(out.action_id); !ok) return ok;
  return r.get(out.message);
}

TAVRIX_PROTOCOLS_DEFINE_WIRE(CoordinationManagerMessage)

std::string debug_string(GenerationResult result) {
  // Anything but Success reads as "Failure", so there is no separate text for an unexpected value.
  return result == GenerationResult::Success ? "Success" : "Failure";
}
std::string debug_string(DeletePreprocessingChunksResult result) {
  return result == DeletePreprocessingChunksResult::Success ? "Success" : "Failure";
}

const boost::uuids::uuid& CoordinationManagerMessage::action_id() const {
  // The explicit return type is needed: without it the lambda would return a copy, and the method
  // would hand out a reference to a dead temporary. The reference points into this message and
  // lasts only while the current case does. Every case must have an action_id for the visit to
  // compile.
  return std::visit([](const auto& m) -> const boost::uuids::uuid& { return m.action_id; }, cases());
}

std::string to_string(const CoordinationManagerMessage& message) {
  using M = CoordinationManagerMessage;
  const std::string id = boost::uuids::to_string(message.action_id());
  switch (message.tag()) {
    case M::PreprocessingGenerationFinished:
      return fmt::format("PreprocessingGenerationFinished({}, {})", id,
                         debug_string(message.get_if<M::PreprocessingGenerationFinished>()->message));
    case M::QuoteOperation:
      return fmt::format("QuoteOperation({}, {})", id,
                         debug_string(message.get_if<M::QuoteOperation>()->message.operation));
    case M::RequestResources:
      // The logged name differs from the case name, so a search of the logs for RequestResources
      // finds nothing.
      return fmt::format("RequestPreprocessingElements({})", id);
    case M::ScheduleQueryPoolStatus:
      // This case and its neighbours show only the id; the receipt or outcome they carry is left
      // out of the log.
      return fmt::format("ScheduleQueryPoolStatus({})", id);
    case M::QueryPoolStatusPaymentVerificationOutcome:
      return fmt::format("QueryPoolStatusPaymentVerificationOutcome({})", id);
    // The remaining case, DeletePreprocessingChunksResult, is handled as the default, so a new
    // case needs its own label above.
    default:
      return fmt::format("DeletePreprocessingChunksResult({}, {})", id,
                         debug_string(message.get_if<M::DeletePreprocessingChunksResult>()->message));
  }
}

}  // namespace vzk_runtime
