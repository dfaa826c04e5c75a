/*
 * Renders, writes and reads the operation errors from two inputs: a row, which describes a
 * variant, and a payload, which holds its data. The row's shape decides which payload type is read
 * from the wire and how the debug form is laid out. Rendering and writing visit whichever type the
 * payload holds. A payload must therefore hold the type its row's shape names, or what is written
 * cannot be read back under that shape.
 */
#include "vzk_runtime/actions/operation_error.h"

#include <type_traits>

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"

namespace vzk_runtime::operation_error {

// The switch has no default, so a compiler can warn about an enumerator left out. The return after
// it covers a value outside the enumeration.
std::string_view python_class_name(PythonClass c) {
  switch (c) {
    case PythonClass::AuthenticationError: return "py_tavrix_client.AuthenticationError";
    case PythonClass::DealerError: return "py_tavrix_client.DealerError";
    case PythonClass::ComputeError: return "py_tavrix_client.ComputeError";
    case PythonClass::ProgramError: return "py_tavrix_client.ProgramError";
    case PythonClass::TimeoutError: return "py_tavrix_client.TimeoutError";
    case PythonClass::PermissionError: return "py_tavrix_client.PermissionError";
    case PythonClass::PaymentError: return "py_tavrix_client.PaymentError";
    case PythonClass::ResultError: return "py_tavrix_client.ResultError";
    case PythonClass::TransportError: return "py_tavrix_client.TransportError";
    case PythonClass::BuiltinValueError: return "ValueError";
    case PythonClass::BuiltinRuntimeError: return "RuntimeError";
  }
  return "RuntimeError";
}

// One of the two causes must be set: when there is no authentication error, the encoding error is
// dereferenced without a check.
std::string ErrorCause::to_string() const {
  if (const auto* e = authentication_error()) return std::string(vzk_runtime::to_string(*e));
  return encoding_error()->to_string();
}

// Joins the quoted texts with commas inside brackets; an empty list gives "[]".
std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ", ";
    out += basic_types::quoted(texts[i]);
  }
  return out + "]";
}

namespace detail {

namespace {

// Text for a reader: a string goes in as it is, unlike in payload_debug, which quotes it. A list
// of strings has its items quoted in both.
std::string payload_text(const Payload& payload) {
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

std::string payload_debug(const Payload& payload) {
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

// An empty payload puts nothing on the wire, so a unit variant consists of its index alone.
template <class W>
void write(W& w, const Payload& payload) {
  std::visit(
      [&w](const auto& p) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) w.put(p);
      },
      payload);
}

template <class T, class R>
platform::Result<Payload, encoding::DecodeError> read_as(R& r) {
  T value{};
  if (auto ok = r.get(value); !ok) return platform::fail(std::move(ok.error()));
  return Payload(std::move(value));
}

// The wire carries no type tag for the payload, so the shape must come from the variant index read
// before it. Text and Msg are the same on the wire, a single string, and differ just in their
// debug form.
template <class R>
platform::Result<Payload, encoding::DecodeError> read(R& r, Shape shape) {
  switch (shape) {
    case Shape::Unit: return Payload{};
    case Shape::Text:
    case Shape::Msg: return read_as<std::string>(r);
    case Shape::Authentication: return read_as<AuthenticationError>(r);
    case Shape::Encoding: return read_as<ludra_value::EncodingError>(r);
    case Shape::ResourcesRequest: return read_as<ResourcesRequestError>(r);
    case Shape::Transport: return read_as<services::transport::TransportError>(r);
    case Shape::TextList: return read_as<std::vector<std::string>>(r);
  }
  return Payload{};
}

}  // namespace

// The payload text is appended directly to the row's text, so any separator has to be part of the
// row's text.
std::string message(const Row& row, const Payload& payload) {
  if (!row.message.shows_payload) return std::string(row.message.text);
  return std::string(row.message.text) + payload_text(payload);
}

// For a row named X, Unit gives X, Msg gives X { msg: <payload> }, and the other shapes give
// X(<payload>). The doubled braces are fmt's escape for literal ones.
std::string debug_form(const Row& row, const Payload& payload) {
  switch (row.shape) {
    case Shape::Unit: return std::string(row.name);
    case Shape::Msg: return fmt::format("{} {{ msg: {} }}", row.name, payload_debug(payload));
    default: return fmt::format("{}({})", row.name, payload_debug(payload));
  }
}

// Two conditions must hold: the row carries the cause flag and the payload is one of the two error
// types. A flagged row with another payload has no cause.
std::optional<ErrorCause> cause_of(const Row& row, const Payload& payload) {
  if (!(row.flags & cause)) return std::nullopt;
  if (const auto* e = std::get_if<AuthenticationError>(&payload)) return ErrorCause(*e);
  if (const auto* e = std::get_if<ludra_value::EncodingError>(&payload)) return ErrorCause(*e);
  return std::nullopt;
}

// These plain overloads keep the templates above private to this source. The size counter and the
// writer of a configuration run through the same write, so the counted size and the written bytes
// follow the same steps.
void write_payload(encoding::SizeCounter<encoding::ConfigA>& w, const Payload& payload) { write(w, payload); }
void write_payload(encoding::Writer<encoding::ConfigA>& w, const Payload& payload) { write(w, payload); }
void write_payload(encoding::SizeCounter<encoding::ConfigC>& w, const Payload& payload) { write(w, payload); }
void write_payload(encoding::Writer<encoding::ConfigC>& w, const Payload& payload) { write(w, payload); }

platform::Result<Payload, encoding::DecodeError> read_payload(encoding::Reader<encoding::ConfigA>& r, Shape shape) {
  return read(r, shape);
}
platform::Result<Payload, encoding::DecodeError> read_payload(encoding::Reader<encoding::ConfigC>& r, Shape shape) {
  return read(r, shape);
}

}  // namespace detail

}  // namespace vzk_runtime::operation_error
