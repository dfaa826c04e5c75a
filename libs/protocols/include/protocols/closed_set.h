#pragma once

// The two shapes every protocol state message takes on the wire: a single-field wrapper, written as
// its field alone, and a closed set of cases, written as the case index (u32) and the case's payload.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace protocols {

template <class Field>
class Wrapper {
 public:
  using field_type = Field;

  Wrapper() = default;
  explicit Wrapper(Field value) : value(std::move(value)) {}

  Field value;

  friend bool operator==(const Wrapper&, const Wrapper&) = default;
};

// Cases are the variant's alternatives in tag order; two cases may carry the same payload type, so
// cases are addressed by index, never by type. `Derived` names its tags in an enum `Case`.
template <class Derived, class... Cases>
class ClosedSet {
 public:
  using Variant = std::variant<Cases...>;
  static constexpr std::uint32_t case_count = sizeof...(Cases);
  template <std::size_t I>
  using Payload = std::variant_alternative_t<I, Variant>;

  ClosedSet() = default;

  // The message of case I built from its payload (a pair case from the sub-message and the integer).
  template <std::size_t I, class... Args>
  static Derived make(Args&&... args) {
    Derived d;
    d.value_.template emplace<I>(std::forward<Args>(args)...);
    return d;
  }

  [[nodiscard]] std::uint32_t tag() const { return static_cast<std::uint32_t>(value_.index()); }
  template <std::size_t I>
  [[nodiscard]] const Payload<I>* get_if() const {
    return std::get_if<I>(&value_);
  }
  [[nodiscard]] const Variant& cases() const { return value_; }
  Variant& cases() { return value_; }

  friend bool operator==(const ClosedSet&, const ClosedSet&) = default;

 private:
  Variant value_;
};

}  // namespace protocols

// Declares the writers and readers of a message type for configurations A and C; they are defined
// once in the library so that users of the type do not instantiate them again.
#define TAVRIX_PROTOCOLS_DECLARE_WIRE(Type)                                                         \
  void encode(::encoding::SizeCounter<::encoding::ConfigA>& w, const Type& value);                  \
  void encode(::encoding::Writer<::encoding::ConfigA>& w, const Type& value);                       \
  void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const Type& value);                  \
  void encode(::encoding::Writer<::encoding::ConfigC>& w, const Type& value);                       \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigA>& r, \
                                                           Type& out);                              \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigC>& r, Type& out);
