/*
 * Turns protocol messages into wire form and back for both message shapes. The macro gives a
 * message type its encode and decode overloads, which forward to the write and read templates.
 * Those choose at compile time between a closed set, sent as tag then payload, and a wrapper, sent
 * as its bare field. Reading goes through a table of functions indexed by the tag, since the tag
 * is known only at run time.
 */
#pragma once

// Definitions behind TAVRIX_PROTOCOLS_DECLARE_WIRE; included only by the sources that instantiate them.

#include <array>
#include <utility>

#include "protocols/closed_set.h"

namespace protocols::wire {

using DecodeResult = platform::Result<void, encoding::DecodeError>;

// Told apart by the static member case_count, which Wrapper lacks.
template <class T>
concept ClosedSetType = requires { T::case_count; };

template <class R, class T, std::size_t... I>
constexpr auto case_readers(std::index_sequence<I...>) {
  using Fn = DecodeResult (*)(R&, T&);
  // The unary plus turns each captureless lambda into a plain function pointer, so that all
  // entries have the same type.
  return std::array<Fn, sizeof...(I)>{+[](R& r, T& out) -> DecodeResult {
    auto& payload = out.cases().template emplace<I>();
    return r.get(payload);
  }...};
}

template <class W, class T>
void write(W& w, const T& value) {
  if constexpr (ClosedSetType<T>) {
    // The tag must come first, because read needs it to choose the payload type. visit sees only
    // the type, so the tag alone separates cases with equal payloads.
    w.put_variant(value.tag());
    std::visit([&](const auto& payload) { w.put(payload); }, value.cases());
  } else {
    w.put(value.value);
  }
}

template <class R, class T>
DecodeResult read(R& r, T& out) {
  if constexpr (ClosedSetType<T>) {
    auto tag = r.variant(T::case_count);
    // Returns before out is touched, so a bad tag leaves the old message in place.
    if (!tag) return platform::fail(std::move(tag.error()));
    static constexpr auto readers = case_readers<R, T>(std::make_index_sequence<T::case_count>{});
    // The array index is unchecked; it relies on r.variant yielding a tag below the case_count it
    // was given.
    return readers[*tag](r, out);
  } else {
    return r.get(out.value);
  }
}

}  // namespace protocols::wire

// Use it in the namespace of Type, in one source only, since these are ordinary non-inline
// functions. Size counting and writing share one template, so both walk the message in the same
// order.
#define TAVRIX_PROTOCOLS_DEFINE_WIRE(Type)                                                             \
  void encode(::encoding::SizeCounter<::encoding::ConfigA>& w, const Type& value) {                    \
    ::protocols::wire::write(w, value);                                                                \
  }                                                                                                    \
  void encode(::encoding::Writer<::encoding::ConfigA>& w, const Type& value) {                         \
    ::protocols::wire::write(w, value);                                                                \
  }                                                                                                    \
  void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const Type& value) {                    \
    ::protocols::wire::write(w, value);                                                                \
  }                                                                                                    \
  void encode(::encoding::Writer<::encoding::ConfigC>& w, const Type& value) {                         \
    ::protocols::wire::write(w, value);                                                                \
  }                                                                                                    \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigA>& r, \
                                                           Type& out) {                                \
    return ::protocols::wire::read(r, out);                                                            \
  }                                                                                                    \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigC>& r, \
                                                           Type& out) {                                \
    return ::protocols::wire::read(r, out);                                                            \
  }
