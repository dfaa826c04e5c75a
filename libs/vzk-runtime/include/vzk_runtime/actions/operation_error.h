#pragma once

// The machinery behind the per-operation error enums. Each enum is written down once, as a table
// of rows in wire order:
//
//   X(VariantName, shape, message, flags, python class)
//
// shape      unit, text, msg (a record with the one text field `msg`), authentication, encoding,
//            resources, transport (one nested error of that kind) or text_list;
// message    fixed("...") for a text shown alone, prefix("...") for a text followed directly by
//            the payload's own text;
// flags      none, or any of cause (the nested error is offered by `source()`) and converts (the
//            nested error converts into this variant);
// python     the class the Python module raises for the variant (Py::...).
//
// TAVRIX_OPERATION_ERROR(Name, TABLE), invoked at global scope, turns such a table into the class
// `vzk_runtime::Name`: a constructor named as each variant, the conversions, `unexpected_error`,
// display, debug form, `source()`, the Python class, and the wire form in configurations A and C.
// The index of a row is its tag; a reader refuses a tag at or past the number of rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "encoding/serialize.h"
#include "ludra_value/encoding_error.h"
#include "platform/result.h"
#include "vzk_runtime/authentication_error.h"
#include "vzk_runtime/managers/compute/resources_request_error.h"
#include "vzk_runtime/services/transport_error.h"

namespace vzk_runtime::operation_error {

enum class Shape : std::uint8_t { Unit, Text, Msg, Authentication, Encoding, ResourcesRequest, Transport, TextList };

// The exception classes of the Python module, and Python's own ValueError and RuntimeError.
enum class PythonClass : std::uint8_t {
  AuthenticationError,
  DealerError,
  ComputeError,
  ProgramError,
  TimeoutError,
  PermissionError,
  PaymentError,
  ResultError,
  TransportError,
  BuiltinValueError,
  BuiltinRuntimeError,
};

// "py_tavrix_client.DealerError", ..., and "ValueError" / "RuntimeError" for Python's own.
std::string_view python_class_name(PythonClass c);

struct Message {
  std::string_view text;
  bool shows_payload = false;
};

enum Flags : std::uint8_t { none = 0, cause = 1, converts = 2 };
constexpr Flags operator|(Flags a, Flags b) { return static_cast<Flags>(static_cast<unsigned>(a) | b); }

struct Row {
  std::string_view name;
  Shape shape;
  Message message;
  Flags flags;
  PythonClass python_class;
};

// The words of the tables.
namespace table {
inline constexpr Shape unit = Shape::Unit;
inline constexpr Shape text = Shape::Text;
inline constexpr Shape msg = Shape::Msg;
inline constexpr Shape authentication = Shape::Authentication;
inline constexpr Shape encoding = Shape::Encoding;
inline constexpr Shape resources = Shape::ResourcesRequest;
inline constexpr Shape transport = Shape::Transport;
inline constexpr Shape text_list = Shape::TextList;
constexpr Message fixed(std::string_view t) { return {t, false}; }
constexpr Message prefix(std::string_view t) { return {t, true}; }
using Py = PythonClass;
}  // namespace table

// Checks what the shared rules require of every table; a wrong table does not compile.
consteval bool valid_table(std::span<const Row> rows) {
  if (rows.empty() || rows.front().name != "DealerAuthentication" || rows.back().name != "ResourcesRequestFailed") {
    return false;
  }
  std::size_t converting[8] = {};
  bool has_unexpected_error = false;
  for (const auto& row : rows) {
    if (row.shape == Shape::Unit && row.message.shows_payload) return false;
    const bool nested = row.shape == Shape::Authentication || row.shape == Shape::Encoding ||
                        row.shape == Shape::ResourcesRequest || row.shape == Shape::Transport;
    if ((row.flags & cause) && row.shape != Shape::Authentication && row.shape != Shape::Encoding) return false;
    if (row.flags & converts) {
      if (!nested) return false;
      if (++converting[static_cast<std::size_t>(row.shape)] > 1) return false;
    }
    if (row.name == "DealerUnexpectedError") has_unexpected_error = row.shape == Shape::Msg;
  }
  return has_unexpected_error;
}

consteval std::uint32_t row_named(std::span<const Row> rows, std::string_view name) {
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == name) return i;
  }
  return static_cast<std::uint32_t>(rows.size());
}

consteval bool converts_from(std::span<const Row> rows, Shape shape) {
  for (const auto& row : rows) {
    if (row.shape == shape && (row.flags & converts)) return true;
  }
  return false;
}

consteval std::uint32_t converting_row(std::span<const Row> rows, Shape shape) {
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (rows[i].shape == shape && (rows[i].flags & converts)) return i;
  }
  return static_cast<std::uint32_t>(rows.size());
}

// The nested error that a variant names as its cause: a view into the error that offers it, valid
// while that error lives.
class ErrorCause {
 public:
  explicit ErrorCause(const AuthenticationError& e) : error_(&e) {}
  explicit ErrorCause(const ludra_value::EncodingError& e) : error_(&e) {}

  [[nodiscard]] const AuthenticationError* authentication_error() const {
    auto p = std::get_if<const AuthenticationError*>(&error_);
    return p ? *p : nullptr;
  }
  [[nodiscard]] const ludra_value::EncodingError* encoding_error() const {
    auto p = std::get_if<const ludra_value::EncodingError*>(&error_);
    return p ? *p : nullptr;
  }
  // The cause's own display text.
  [[nodiscard]] std::string to_string() const;

 private:
  std::variant<const AuthenticationError*, const ludra_value::EncodingError*> error_;
};

// Reads and writes the parts of an error; defined with the wire forms in the library.
struct WireAccess;

// Payloads by shape; text and `msg` records share the text alternative.
using Payload = std::variant<std::monostate, std::string, AuthenticationError, ludra_value::EncodingError,
                             ResourcesRequestError, services::transport::TransportError, std::vector<std::string>>;

// The debug form of a list of texts: ["a", "b"], each text quoted and escaped.
std::string debug_text_list(const std::vector<std::string>& texts);

// The work behind every enum, done once in the library over a row and a payload.
namespace detail {
std::string message(const Row& row, const Payload& payload);
std::string debug_form(const Row& row, const Payload& payload);
std::optional<ErrorCause> cause_of(const Row& row, const Payload& payload);
void write_payload(encoding::SizeCounter<encoding::ConfigA>& w, const Payload& payload);
void write_payload(encoding::Writer<encoding::ConfigA>& w, const Payload& payload);
void write_payload(encoding::SizeCounter<encoding::ConfigC>& w, const Payload& payload);
void write_payload(encoding::Writer<encoding::ConfigC>& w, const Payload& payload);
platform::Result<Payload, encoding::DecodeError> read_payload(encoding::Reader<encoding::ConfigA>& r, Shape shape);
platform::Result<Payload, encoding::DecodeError> read_payload(encoding::Reader<encoding::ConfigC>& r, Shape shape);
}  // namespace detail

template <class Derived, class Spec>
class OperationError {
 public:
  using Variant = typename Spec::Variant;
  static constexpr std::span<const Row> rows = Spec::rows;
  static constexpr std::uint32_t variant_count = static_cast<std::uint32_t>(rows.size());
  static constexpr std::string_view type_name = Spec::name;
  static_assert(valid_table(Spec::rows), "an operation error table breaks the shared rules");

  // The first variant with a default payload; readers decode into a default value.
  OperationError() : payload_(AuthenticationError{}) {}

  OperationError(AuthenticationError e)  // NOLINT: conversion where the table has one
    requires(converts_from(Spec::rows, Shape::Authentication))
      : variant_(static_cast<Variant>(converting_row(Spec::rows, Shape::Authentication))), payload_(e) {}
  OperationError(ludra_value::EncodingError e)  // NOLINT
    requires(converts_from(Spec::rows, Shape::Encoding))
      : variant_(static_cast<Variant>(converting_row(Spec::rows, Shape::Encoding))), payload_(std::move(e)) {}
  OperationError(services::transport::TransportError e)  // NOLINT
    requires(converts_from(Spec::rows, Shape::Transport))
      : variant_(static_cast<Variant>(converting_row(Spec::rows, Shape::Transport))), payload_(std::move(e)) {}

  // The client core's one way to report an unexpected failure: DealerUnexpectedError with `msg`.
  static Derived unexpected_error(std::string text) {
    constexpr auto index = row_named(Spec::rows, "DealerUnexpectedError");
    return from_parts(static_cast<Variant>(index), std::move(text));
  }

  [[nodiscard]] Variant variant() const { return variant_; }
  [[nodiscard]] std::uint32_t index() const { return static_cast<std::uint32_t>(variant_); }
  [[nodiscard]] const Row& row() const { return rows[index()]; }
  [[nodiscard]] std::string_view name() const { return row().name; }
  [[nodiscard]] Shape shape() const { return row().shape; }
  [[nodiscard]] PythonClass python_class() const { return row().python_class; }

  // The payload if it is a T (std::string for text and `msg`), else null.
  template <class T>
  [[nodiscard]] const T* payload() const {
    return std::get_if<T>(&payload_);
  }
  [[nodiscard]] const Payload& payload_value() const { return payload_; }

  // The variant's message: its fixed text, or its prefix and the payload's text.
  [[nodiscard]] std::string to_string() const { return detail::message(row(), payload_); }
  // `TimedOut`, `DealerScheduling("x")`, `DealerUnexpectedError { msg: "x" }`,
  // `ResourcesRequestFailed(QuoteExpired)`.
  [[nodiscard]] std::string debug_string() const { return detail::debug_form(row(), payload_); }
  // The nested error, only where the table names it as the cause.
  [[nodiscard]] std::optional<ErrorCause> source() const { return detail::cause_of(row(), payload_); }

 protected:
  // Builds a variant from its payload, which the callers match to the variant's shape.
  static Derived from_parts(Variant variant, Payload payload) {
    Derived d;
    OperationError& base = d;
    base.variant_ = variant;
    base.payload_ = std::move(payload);
    return d;
  }

 private:
  friend struct WireAccess;

  Variant variant_{};
  Payload payload_;
};

template <class Derived, class Spec>
std::string to_string(const OperationError<Derived, Spec>& e) {
  return e.to_string();
}

}  // namespace vzk_runtime::operation_error

// ---------------------------------------------------------------------------------------------
// Generation from a table

#define TAVRIX_OPERATION_ERROR_ENUMERATOR(Name, ...) Name,
#define TAVRIX_OPERATION_ERROR_ROW(Name, shape, message, flags, python) \
  ::vzk_runtime::operation_error::Row{#Name, shape, message, flags, python},

#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR(Name, shape, ...) TAVRIX_OPERATION_ERROR_CONSTRUCTOR_##shape(Name)
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_unit(Name) \
  static Self Name() { return from_parts(Variant::Name, std::monostate{}); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_text(Name) \
  static Self Name(std::string text) { return from_parts(Variant::Name, std::move(text)); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_msg(Name) \
  static Self Name(std::string msg) { return from_parts(Variant::Name, std::move(msg)); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_authentication(Name) \
  static Self Name(::vzk_runtime::AuthenticationError e) { return from_parts(Variant::Name, e); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_encoding(Name) \
  static Self Name(::ludra_value::EncodingError e) { return from_parts(Variant::Name, std::move(e)); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_resources(Name) \
  static Self Name(::vzk_runtime::ResourcesRequestError e) { return from_parts(Variant::Name, std::move(e)); }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_transport(Name)                         \
  static Self Name(::vzk_runtime::services::transport::TransportError e) {         \
    return from_parts(Variant::Name, std::move(e));                                \
  }
#define TAVRIX_OPERATION_ERROR_CONSTRUCTOR_text_list(Name) \
  static Self Name(std::vector<std::string> texts) { return from_parts(Variant::Name, std::move(texts)); }

// Declares the writers and readers of a type for configurations A and C; the library defines them.
#define TAVRIX_OPERATION_ERROR_DECLARE_WIRE(Type)                                                      \
  void encode(::encoding::SizeCounter<::encoding::ConfigA>& w, const Type& value);                     \
  void encode(::encoding::Writer<::encoding::ConfigA>& w, const Type& value);                          \
  void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const Type& value);                     \
  void encode(::encoding::Writer<::encoding::ConfigC>& w, const Type& value);                          \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigA>& r, \
                                                           Type& out);                                 \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigC>& r, Type& out);

#define TAVRIX_OPERATION_ERROR(Name, TABLE)                                                          \
  namespace vzk_runtime::operation_error::table {                                                    \
  inline constexpr ::vzk_runtime::operation_error::Row Name##Rows[] = {TABLE(TAVRIX_OPERATION_ERROR_ROW)}; \
  }                                                                                                  \
  namespace vzk_runtime {                                                                            \
  struct Name##Spec {                                                                                \
    static constexpr std::string_view name = #Name;                                                  \
    enum class Variant : std::uint8_t { TABLE(TAVRIX_OPERATION_ERROR_ENUMERATOR) };                  \
    static constexpr std::span<const operation_error::Row> rows = operation_error::table::Name##Rows; \
  };                                                                                                 \
  class Name : public operation_error::OperationError<Name, Name##Spec> {                            \
    using Self = Name;                                                                               \
                                                                                                     \
   public:                                                                                           \
    using OperationError::OperationError;                                                            \
    TABLE(TAVRIX_OPERATION_ERROR_CONSTRUCTOR)                                                        \
  };                                                                                                 \
  extern template class operation_error::OperationError<Name, Name##Spec>;                           \
  TAVRIX_OPERATION_ERROR_DECLARE_WIRE(Name)                                                          \
  }
