#include "vzk_runtime/managers/coordination/messages.h"

namespace vzk_runtime {

namespace {
using DecodeResult = platform::Result<void, encoding::DecodeError>;

template <class W>
void write(W& w, OperationType type) {
  w.put_variant(static_cast<std::uint32_t>(type));
}
template <class R>
DecodeResult read(R& r, OperationType& out) {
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
  if (auto ok = r.get(out.signed_quote); !ok) return ok;
  return r.get(out.transaction_hash);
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
#undef TAVRIX_DEFINE_WIRE

}  // namespace vzk_runtime
