/*
 * Puts an operation error on the wire as its variant index followed by the payload, and reads it
 * back in that order. The index selects a row of the enum's table, and the row's shape tells the
 * payload reader what to expect. The macro at the end binds this to one enum for the ConfigA and
 * ConfigC encodings, for which the payload functions are overloaded.
 */
#pragma once

// The wire forms of the operation error enums; included by the source of each enum, which
// instantiates the template once and defines the enum's writers and readers.

#include "vzk_runtime/actions/operation_error.h"

namespace vzk_runtime::operation_error {

struct WireAccess {
  template <class W, class E>
  static void write(W& w, const E& e) {
    // The index has to come first, because the reader cannot choose a payload type without it.
    w.put_variant(e.index());
    detail::write_payload(w, e.payload_);
  }

  // The payload is read whole before the error is built, so a failure leaves `out` untouched.
  template <class R, class E>
  static platform::Result<void, encoding::DecodeError> read(R& r, E& out) {
    // The reader is given the number of variants because the index next subscripts the rows, where
    // no further bound is checked.
    auto index = r.variant(E::variant_count);
    if (!index) return platform::fail(std::move(index.error()));
    // Rows and enumerators must share one numbering: index 2 takes its shape from rows[2] and is
    // then cast to the Variant of value 2. Reordering one without the other would pair a variant
    // with the wrong payload type, and reordering both changes the wire format.
    auto payload = detail::read_payload(r, E::rows[*index].shape);
    if (!payload) return platform::fail(std::move(payload.error()));
    out = E::from_parts(static_cast<typename E::Variant>(*index), std::move(*payload));
    return {};
  }
};

}  // namespace vzk_runtime::operation_error

// Use it at global scope with the unqualified enum name, since it opens vzk_runtime itself and
// derives the spec's name by appending Spec. Use it in a single source per enum: the explicit
// instantiation and the non-inline functions would otherwise be defined twice.
#define TAVRIX_OPERATION_ERROR_DEFINE(Name)                                                                     \
  namespace vzk_runtime {                                                                                      \
  template class operation_error::OperationError<Name, Name##Spec>;                                            \
  void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Name& value) {                                \
    operation_error::WireAccess::write(w, value);                                                              \
  }                                                                                                            \
  void encode(encoding::Writer<encoding::ConfigA>& w, const Name& value) {                                     \
    operation_error::WireAccess::write(w, value);                                                              \
  }                                                                                                            \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Name& value) {                                \
    operation_error::WireAccess::write(w, value);                                                              \
  }                                                                                                            \
  void encode(encoding::Writer<encoding::ConfigC>& w, const Name& value) {                                     \
    operation_error::WireAccess::write(w, value);                                                              \
  }                                                                                                            \
  platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigA>& r, Name& out) {     \
    return operation_error::WireAccess::read(r, out);                                                          \
  }                                                                                                            \
  platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigC>& r, Name& out) {     \
    return operation_error::WireAccess::read(r, out);                                                          \
  }                                                                                                            \
  }
