#pragma once

// Definitions of the operation error template; included by the source of each enum, which
// instantiates it once.

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "vzk_runtime/actions/operation_error.h"

namespace vzk_runtime::operation_error {

namespace detail {

inline std::string payload_text(const Payload& payload) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<P, std::string>) {
          return p;
        } else if constexpr (std::is_same_v<P, AuthenticationError>) {
          return std::string(vzk_runtime::to_string(p));
        } else if constexpr (std::is_same_v<P, std::vector<std::string>>) {
          return debug_text_list(p);
        } else {
          return p.to_string();
        }
      },
      payload);
}

inline std::string payload_debug(const Payload& payload) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<P, std::string>) {
          return basic_types::quoted(p);
        } else if constexpr (std::is_same_v<P, AuthenticationError>) {
          return std::string(vzk_runtime::debug_string(p));
        } else if constexpr (std::is_same_v<P, std::vector<std::string>>) {
          return debug_text_list(p);
        } else {
          return p.debug_string();
        }
      },
      payload);
}

}  // namespace detail

template <class Derived, class Spec>
std::string OperationError<Derived, Spec>::to_string() const {
  const Message& message = row().message;
  if (!message.shows_payload) return std::string(message.text);
  return std::string(message.text) + detail::payload_text(payload_);
}

template <class Derived, class Spec>
std::string OperationError<Derived, Spec>::debug_string() const {
  switch (shape()) {
    case Shape::Unit:
      return std::string(name());
    case Shape::Msg:
      return fmt::format("{} {{ msg: {} }}", name(), detail::payload_debug(payload_));
    default:
      return fmt::format("{}({})", name(), detail::payload_debug(payload_));
  }
}

template <class Derived, class Spec>
std::optional<ErrorCause> OperationError<Derived, Spec>::source() const {
  if (!(row().flags & cause)) return std::nullopt;
  if (const auto* e = payload<AuthenticationError>()) return ErrorCause(*e);
  if (const auto* e = payload<ludra_value::EncodingError>()) return ErrorCause(*e);
  return std::nullopt;
}

struct WireAccess {
  template <encoding::WireWriter W, class E>
  static void write(W& w, const E& e) {
    w.put_variant(e.index());
    std::visit(
        [&w](const auto& p) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) w.put(p);
        },
        e.payload_);
  }

  template <class T, encoding::WireReader R>
  static platform::Result<Payload, encoding::DecodeError> read_payload(R& r) {
    T value{};
    if (auto ok = r.get(value); !ok) return platform::fail(std::move(ok.error()));
    return Payload(std::move(value));
  }

  // The variant's payload is read whole before the error is built, so a failure leaves `out`
  // untouched.
  template <encoding::WireReader R, class E>
  static platform::Result<void, encoding::DecodeError> read(R& r, E& out) {
    auto index = r.variant(E::variant_count);
    if (!index) return platform::fail(std::move(index.error()));
    platform::Result<Payload, encoding::DecodeError> payload = Payload{};
    switch (E::rows[*index].shape) {
      case Shape::Unit: break;
      case Shape::Text:
      case Shape::Msg: payload = read_payload<std::string>(r); break;
      case Shape::Authentication: payload = read_payload<AuthenticationError>(r); break;
      case Shape::Encoding: payload = read_payload<ludra_value::EncodingError>(r); break;
      case Shape::ResourcesRequest: payload = read_payload<ResourcesRequestError>(r); break;
      case Shape::Transport: payload = read_payload<services::transport::TransportError>(r); break;
      case Shape::TextList: payload = read_payload<std::vector<std::string>>(r); break;
    }
    if (!payload) return platform::fail(std::move(payload.error()));
    out = E::from_parts(static_cast<typename E::Variant>(*index), std::move(*payload));
    return {};
  }
};

}  // namespace vzk_runtime::operation_error

// Instantiates the template for one enum and defines its writers and readers.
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
