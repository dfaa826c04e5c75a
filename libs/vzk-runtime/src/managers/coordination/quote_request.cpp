/*
 * Describes the operations that can be quoted, builds quote requests for them, and gives them
 * debug texts and a wire form. A quote request is a thin shell around one operation, and the named
 * factories each select a case. Encoding goes from the request to its operation and on to the
 * fields of the held case, with decoding in the same order. The store-program case keeps its audit
 * request behind a pointer that is never null, which its accessors, comparison and decoder all
 * depend on.
 */
#include "vzk_runtime/managers/coordination/quote_request.h"

#include <fmt/format.h>

#include "program_auditor/program_auditor_request.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

using program_auditor::ProgramAuditorRequest;

// Even the default constructor allocates, because request() dereferences the pointer without a
// test.
QuotedStoreProgram::QuotedStoreProgram() : request_(std::make_unique<ProgramAuditorRequest>()) {}
QuotedStoreProgram::QuotedStoreProgram(ProgramAuditorRequest request, std::uint64_t program_size)
    : program_size(program_size), request_(std::make_unique<ProgramAuditorRequest>(std::move(request))) {}
// A deep copy: the new value gets its own audit request, so changing one does not affect the
// other.
QuotedStoreProgram::QuotedStoreProgram(const QuotedStoreProgram& other)
    : program_size(other.program_size), request_(std::make_unique<ProgramAuditorRequest>(other.request())) {}
// A moved-from value keeps an empty audit, so request() never meets a null pointer.
QuotedStoreProgram::QuotedStoreProgram(QuotedStoreProgram&& other) : QuotedStoreProgram() {
  *this = std::move(other);
}
QuotedStoreProgram& QuotedStoreProgram::operator=(const QuotedStoreProgram& other) {
  // Copies into the request already allocated, so the pointer itself stays put. Copying a value
  // onto itself is skipped.
  if (this != &other) {
    *request_ = other.request();
    program_size = other.program_size;
  }
  return *this;
}
QuotedStoreProgram& QuotedStoreProgram::operator=(QuotedStoreProgram&& other) noexcept {
  // Swapping instead of moving leaves the source with this object's former request, not a null
  // pointer. After a = std::move(b), b holds a's old request but keeps its own program_size.
  // Nothing is allocated, so the operator can be noexcept, unlike the move constructor, which
  // first allocates an empty request.
  std::swap(request_, other.request_);
  program_size = other.program_size;
  return *this;
}
QuotedStoreProgram::~QuotedStoreProgram() = default;

const ProgramAuditorRequest& QuotedStoreProgram::request() const { return *request_; }
ProgramAuditorRequest& QuotedStoreProgram::request() { return *request_; }

bool operator==(const QuotedStoreProgram& a, const QuotedStoreProgram& b) {
  // Compares the contents of the requests, not their addresses; the cheap size test comes first.
  return a.program_size == b.program_size && a.request() == b.request();
}

// Only value uploads and computations carry alphas. An empty result means the operation has no
// such figure, which is not the same as a figure of 0.
std::optional<std::uint64_t> QuotedOperation::alphas_elements() const {
  if (const auto* upload = get_if<UploadValues>()) return upload->alphas;
  if (const auto* compute = get_if<Compute>()) return compute->alphas;
  return std::nullopt;
}

std::string debug_string(const QuotedOperation& operation) {
  using Q = QuotedOperation;
  switch (operation.tag()) {
    case Q::UploadValues: {
      const auto& u = *operation.get_if<Q::UploadValues>();
      // Doubled braces print as single ones, giving the form "UploadValues(UploadValuesOperation {
      // alphas: 1, ... })".
      return fmt::format(
          "UploadValues(UploadValuesOperation {{ alphas: {}, particles: {}, shares: {}, public: {}, ttl_days: {}, "
          "payload_size: {} }})",
          u.alphas, u.particles, u.shares, u.public_, u.ttl_days, u.payload_size);
    }
    case Q::Compute: {
      const auto& c = *operation.get_if<Q::Compute>();
      // The {:?} format puts the program id in quotes, as in Compute { program_id: "p", alphas: 3,
      // payload_size: 10 }.
      return fmt::format("Compute {{ program_id: {:?}, alphas: {}, payload_size: {} }}", c.program_id, c.alphas,
                         c.payload_size);
    }
    case Q::RetrieveValue:
      return "RetrieveValue";
    case Q::StoreProgram: {
      const auto& s = *operation.get_if<Q::StoreProgram>();
      return fmt::format("StoreProgram {{ request: {}, program_size: {} }}", s.request().debug_string(),
                         s.program_size);
    }
    case Q::RetrievePermissions:
      return "RetrievePermissions";
    case Q::UpdatePermissions:
      return "UpdatePermissions";
    case Q::QueryPoolStatus:
      return "QueryPoolStatus";
    // The last case, UploadEncryptedBlob, is taken as the default and read without a test, so a
    // new operation needs a label above this one.
    default:
      return fmt::format("UploadEncryptedBlob(UploadEncryptedBlobOperation {{ ttl_days: {} }})",
                         operation.get_if<Q::UploadEncryptedBlob>()->ttl_days);
  }
}

QuoteRequest QuoteRequest::from(const UploadValuesOperation& upload) {
  return {QuotedOperation::make<QuotedOperation::UploadValues>(upload)};
}
QuoteRequest QuoteRequest::new_compute(std::string program_id, std::uint64_t alphas, std::uint64_t payload_size) {
  // The id is moved in, and the two numbers follow in the order of QuotedCompute's fields. Both
  // are 64-bit integers, so swapping them would still compile.
  return {QuotedOperation::make<QuotedOperation::Compute>(QuotedCompute{std::move(program_id), alphas, payload_size})};
}
QuoteRequest QuoteRequest::new_retrieve_value() { return {QuotedOperation::make<QuotedOperation::RetrieveValue>()}; }
QuoteRequest QuoteRequest::new_store_program(ProgramAuditorRequest request, std::uint64_t program_size) {
  return {QuotedOperation::make<QuotedOperation::StoreProgram>(std::move(request), program_size)};
}
QuoteRequest QuoteRequest::new_retrieve_permissions() {
  return {QuotedOperation::make<QuotedOperation::RetrievePermissions>()};
}
QuoteRequest QuoteRequest::new_update_permissions() {
  return {QuotedOperation::make<QuotedOperation::UpdatePermissions>()};
}
QuoteRequest QuoteRequest::new_pool_status_query() {
  return {QuotedOperation::make<QuotedOperation::QueryPoolStatus>()};
}

using DecodeResult = platform::Result<void, encoding::DecodeError>;

// The field order here is the wire order and has to match decode. Note the 32-bit ttl_days between
// 64-bit fields: widening it on one side alone would break the format.
template <encoding::WireWriter W>
void encode(W& w, const UploadValuesOperation& u) {
  w.put_u64(u.alphas);
  w.put_u64(u.particles);
  w.put_u64(u.shares);
  w.put_u64(u.public_);
  w.put_u32(u.ttl_days);
  w.put_u64(u.payload_size);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, UploadValuesOperation& out) {
  // The first failing field ends the decoding and its error is returned; fields read before it
  // stay set in out.
  if (auto ok = r.get(out.alphas); !ok) return ok;
  if (auto ok = r.get(out.particles); !ok) return ok;
  if (auto ok = r.get(out.shares); !ok) return ok;
  if (auto ok = r.get(out.public_); !ok) return ok;
  if (auto ok = r.get(out.ttl_days); !ok) return ok;
  return r.get(out.payload_size);
}

template <encoding::WireWriter W>
void encode(W& w, const UploadEncryptedBlobOperation& u) {
  w.put_u32(u.ttl_days);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, UploadEncryptedBlobOperation& out) {
  return r.get(out.ttl_days);
}

template <encoding::WireWriter W>
void encode(W& w, const QuotedCompute& c) {
  w.put(c.program_id);
  w.put_u64(c.alphas);
  w.put_u64(c.payload_size);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, QuotedCompute& out) {
  if (auto ok = r.get(out.program_id); !ok) return ok;
  if (auto ok = r.get(out.alphas); !ok) return ok;
  return r.get(out.payload_size);
}

template <encoding::WireWriter W>
void encode(W& w, const QuotedStoreProgram& s) {
  // The audit request is written in place, with no mark for its presence, since it always exists.
  w.put(s.request());
  w.put_u64(s.program_size);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, QuotedStoreProgram& out) {
  // Decodes straight into the request that out already owns, which works because a default or
  // moved-from value still has one.
  if (auto ok = r.get(out.request()); !ok) return ok;
  return r.get(out.program_size);
}

template <encoding::WireWriter W>
void encode(W& w, const QuoteRequest& q) {
  // The request adds nothing of its own to the bytes, so it encodes exactly as its operation does.
  w.put(q.operation);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, QuoteRequest& out) {
  return r.get(out.operation);
}

// The empty angle brackets in encode<> and decode<> force the templates above to be chosen.
// Without them, overload resolution would prefer the non-template function being defined, and it
// would call itself without end.
#define TAVRIX_DEFINE_QUOTE_WIRE(Type)                                                              \
  void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Type& v) { encode<>(w, v); }         \
  void encode(encoding::Writer<encoding::ConfigA>& w, const Type& v) { encode<>(w, v); }              \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Type& v) { encode<>(w, v); }         \
  void encode(encoding::Writer<encoding::ConfigC>& w, const Type& v) { encode<>(w, v); }              \
  DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Type& out) { return decode<>(r, out); } \
  DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Type& out) { return decode<>(r, out); }

TAVRIX_DEFINE_QUOTE_WIRE(UploadValuesOperation)
TAVRIX_DEFINE_QUOTE_WIRE(UploadEncryptedBlobOperation)
TAVRIX_DEFINE_QUOTE_WIRE(QuotedCompute)
TAVRIX_DEFINE_QUOTE_WIRE(QuotedStoreProgram)
TAVRIX_DEFINE_QUOTE_WIRE(QuoteRequest)
#undef TAVRIX_DEFINE_QUOTE_WIRE

TAVRIX_PROTOCOLS_DEFINE_WIRE(QuotedOperation)

}  // namespace vzk_runtime
