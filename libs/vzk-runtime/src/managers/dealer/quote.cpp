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
  if (auto ok = r.get(out.request); !ok) return ok;
  return r.get(out.maximum);
}

void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::Writer<encoding::ConfigA>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Nonce& v) { write_nonce(w, v); }
void encode(encoding::Writer<encoding::ConfigC>& w, const Nonce& v) { write_nonce(w, v); }
DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Nonce& out) { return read_nonce(r, out); }
DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Nonce& out) { return read_nonce(r, out); }

TAVRIX_PROTOCOLS_DEFINE_WIRE(QuoteError)

std::string to_string(const Nonce& nonce) { return platform::base58::encode(nonce.bytes); }

std::string to_string(const QuoteError& error) {
  using E = QuoteError;
  switch (error.tag()) {
    case E::ProcessingProgram:
      return fmt::format("processing target program failed: {}", error.get_if<E::ProcessingProgram>()->text);
    case E::Internal:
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
      const auto& p = *error.get_if<E::PayloadSize>();
      return fmt::format("payload size ({}) exceeds maximum ({})", p.request, p.maximum);
    }
  }
}

}  // namespace vzk_runtime
