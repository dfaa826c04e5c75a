#pragma once

// Writers and readers of plain records for the manager message families: `write_record` and
// `read_record` overloads beside the record, turned into the declared entry points here.

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime::record_wire {

using DecodeResult = platform::Result<void, encoding::DecodeError>;

// Reads the fields in order and stops at the first failure.
template <class R, class... Fields>
DecodeResult read_fields(R& r, Fields&... fields) {
  DecodeResult ok;
  static_cast<void>(((ok = r.get(fields), ok.has_value()) && ...));
  return ok;
}

}  // namespace vzk_runtime::record_wire

#define TAVRIX_DEFINE_RECORD_WIRE(Type)                                                                          \
  void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Type& value) { write_record(w, value); }       \
  void encode(encoding::Writer<encoding::ConfigA>& w, const Type& value) { write_record(w, value); }            \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Type& value) { write_record(w, value); }       \
  void encode(encoding::Writer<encoding::ConfigC>& w, const Type& value) { write_record(w, value); }            \
  ::vzk_runtime::record_wire::DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, Type& out) {          \
    return read_record(r, out);                                                                                \
  }                                                                                                            \
  ::vzk_runtime::record_wire::DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, Type& out) {          \
    return read_record(r, out);                                                                                \
  }
