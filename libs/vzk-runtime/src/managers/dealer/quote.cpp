/*
 * Serializes price quotes with their costs, nonces and errors, and turns nonces and errors into
 * readable text. For the nonce, the cost and the quote, one write/read template pair fixes the
 * field order, and thin encode and decode overloads forward to it for both configurations. A quote
 * is written as requirements, operation, nonce, expiry text and cost, and reading stops at the
 * first part that fails. The error cases have small encoders of their own, which the closed-set
 * macros build on.
 */
#include "vzk_runtime/managers/dealer/quote.h"

#include <span>

#include <fmt/format.h>

#include "platform/base58.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

namespace {
using DecodeResult = platform::Result<void, encoding::DecodeError>;

template <class W>
void write_nonce(W& w, const Nonce& nonce) {
  w.put_bytes(std::span<const std::uint8_t>(nonce.bytes));
}
template <class R>
DecodeResult read_nonce(R& r, Nonce& out) {
  return r.get(out.bytes);
}
}  // namespace

template <encoding::WireWriter W>
void encode(W& w, const QuoteErrorText& t) {
  w.put(t.text);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, QuoteErrorText& out) {
  return r.get(out.text);
}
// An error case without data writes nothing here and its reader consumes nothing, so the stream
// stays positioned at whatever follows.
template <encoding::WireWriter W>
void encode(W&, const QuoteErrorNone&) {}
template <encoding::WireReader R>
DecodeResult decode(R&, QuoteErrorNone&) {
  return {};
}
template <encoding::WireWriter W>
void encode(W& w, const PayloadSizeExceeded& p) {
  w.put_u64(p.request);
  w.put_u64(p.maximum);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, PayloadSizeExceeded& out) {
  // If the second read fails, out.request has already been overwritten, so a caller must not use
  // the value after an error.
  if (auto ok = r.get(out.request); !ok) return ok;
  return r.get(out.maximum);
}

// The size counter and the writer run through the same template, so a change in write_nonce
// reaches the counted size and the written bytes together.
void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::Writer<encoding::ConfigA>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::Writer<encoding::ConfigC>& w, const Nonce& v) { write_nonce(w, v); }
DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Nonce& out) { return read_nonce(r, out); }
DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Nonce& out) { return read_nonce(r, out); }

TAVRIX_PROTOCOLS_DEFINE_WIRE(QuoteError)
TAVRIX_PROTOCOLS_DEFINE_WIRE(QuoteResponse)

namespace {
template <class W>
void write_cost(W& w, const OperationCost& c) {
  // The total travels as a field of its own. Neither side derives it from the five fees or checks
  // it against them, so whoever fills in the cost has to keep the sum right.
  w.put_u64(c.base_fee);
  w.put_u64(c.congestion_fee);
  w.put_u64(c.storage_fee);
  w.put_u64(c.preprocessing_fee);
  w.put_u64(c.compute_fee);
  w.put_u64(c.total);
}
template <class R>
DecodeResult read_cost(R& r, OperationCost& out) {
  // The pointer list repeats the order used in write_cost. As all six fields are u64, a misplaced
  // entry would decode without an error and put a fee in the wrong field.
  for (std::uint64_t* field : {&out.base_fee, &out.congestion_fee, &out.storage_fee, &out.preprocessing_fee,
                               &out.compute_fee, &out.total}) {
    if (auto ok = r.get(*field); !ok) return ok;
  }
  return {};
}

template <class W>
void write_quote(W& w, const Quote& q) {
  w.put(q.requirements);
  w.put(q.operation);
  w.put(q.nonce);
  // The expiry is sent as RFC 3339 text in UTC, not as a number, so read_quote has to parse it and
  // can fail there even when the string itself was read properly.
  w.put_str(platform::rfc3339::format_utc(q.expires_at));
  w.put(q.cost);
}
template <class R>
DecodeResult read_quote(R& r, Quote& out) {
  if (auto ok = r.get(out.requirements); !ok) return ok;
  if (auto ok = r.get(out.operation); !ok) return ok;
  if (auto ok = r.get(out.nonce); !ok) return ok;
  // Two separate failures are possible: the string cannot be read, which passes the decode error
  // on, or it is not a valid time, which becomes a custom decode error prefixed with "expires_at:
  // ". In both cases out already holds the new requirements, operation and nonce, but still the
  // old expiry and cost.
  auto text = r.str();
  if (!text) return platform::fail(std::move(text.error()));
  auto at = platform::rfc3339::parse(*text);
  if (!at) {
    return platform::fail(
        encoding::DecodeError::custom(fmt::format("expires_at: {}", platform::rfc3339::to_string(at.error()))));
  }
  out.expires_at = *at;
  return r.get(out.cost);
}
}  // namespace

void encode(encoding::SizeCounter<encoding::ConfigA>& w, const OperationCost& v) { write_cost(w, v); }
void encode(encoding::Writer<encoding::ConfigA>& w, const OperationCost& v) { write_cost(w, v); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const OperationCost& v) { write_cost(w, v); }
void encode(encoding::Writer<encoding::ConfigC>& w, const OperationCost& v) { write_cost(w, v); }
DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, OperationCost& out) { return read_cost(r, out); }
DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, OperationCost& out) { return read_cost(r, out); }

void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Quote& v) { write_quote(w, v); }
void encode(encoding::Writer<encoding::ConfigA>& w, const Quote& v) { write_quote(w, v); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Quote& v) { write_quote(w, v); }
void encode(encoding::Writer<encoding::ConfigC>& w, const Quote& v) { write_quote(w, v); }
DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Quote& out) { return read_quote(r, out); }
DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Quote& out) { return read_quote(r, out); }

std::string to_string(const Nonce& nonce) { return platform::base58::encode(nonce.bytes); }

std::string to_string(const QuoteError& error) {
  using E = QuoteError;
  // Each get_if is dereferenced without a null check because the tag has just shown which case is
  // held. The default branch stands for PayloadSize, so a new error case needs a label of its own
  // before it.
  switch (error.tag()) {
    case E::ProcessingProgram:
      return fmt::format("processing target program failed: {}", error.get_if<E::ProcessingProgram>()->text);
    case E::Internal:
      // The internal error text is returned bare, with no prefix to say where it came from.
      return error.get_if<E::Internal>()->text;
    case E::UnsatisfiablePreprocessingRequirements:
      return fmt::format("network is not configured to generate this many {} preprocessing elements",
                         name(*error.get_if<E::UnsatisfiablePreprocessingRequirements>()));
    case E::PrimeNotSupported:
      return "prime of cluster is not supported";
    case E::DaysCantBeZero:
      return "the days to store the data can't be zero";
    case E::OperationsCount:
      return fmt::format("counting operations fo program: {}", error.get_if<E::OperationsCount>()->text);
    case E::VzkDisabled:
      return "VZK primitives are disabled";
    default: {
      // With a request of 2048 and a maximum of 1024 this gives "payload size (2048) exceeds
      // maximum (1024)".
      const auto& p = *error.get_if<E::PayloadSize>();
      return fmt::format("payload size ({}) exceeds maximum ({})", p.request, p.maximum);
    }
  }
}

}  // namespace vzk_runtime
