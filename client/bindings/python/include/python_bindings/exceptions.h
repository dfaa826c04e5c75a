#pragma once

// The module's exception classes and the conversion of every error that reaches Python. A
// conversion gives a PendingError, which holds only the class and the message, so it can be built
// on a thread that does not hold the interpreter lock; the exception is raised later, under it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/result.h"
#include "python_bindings/owned_ref.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/actions/operation_error.h"
#include "vzk_runtime/actions/price_quote/price_quote_error.h"

namespace python_bindings {

enum class ExceptionClass : std::uint8_t {
  AuthenticationError,
  DealerError,
  ComputeError,
  ProgramError,
  TimeoutError,
  PermissionError,
  PaymentError,
  ResultError,
  TransportError,
  // Python's own.
  ValueError,
  RuntimeError,
  FileNotFoundError,
};

ExceptionClass exception_class(vzk_runtime::operation_error::PythonClass c);

// The class object, created on first use for the module's own classes; a borrowed reference.
// Throws (a fault) when the interpreter refuses to create it.
PyObject* exception_type(ExceptionClass c);

// Adds the eight public classes to the module, in order; false with a Python error set on failure.
bool add_exceptions(PyObject* module);

struct PendingError {
  ExceptionClass type;
  std::string message;

  // Sets the Python exception, whose single argument is the message; gives null for the caller.
  OwnedRef raise() const;
};

namespace errors {
// An argument that could not be parsed or read: the description of the failure.
struct ValueError {
  std::string text;
  [[nodiscard]] const std::string& to_string() const { return text; }
};
}  // namespace errors

// The context, ": ", and the error's own text.
template <class E>
std::string create_error_message(const E& error, std::string_view context) {
  std::string out(context);
  out += ": ";
  out += error.to_string();
  return out;
}

template <class D, class S>
PendingError into_py_error(const vzk_runtime::operation_error::OperationError<D, S>& error, std::string_view context) {
  return {exception_class(error.python_class()), create_error_message(error, context)};
}
PendingError into_py_error(const user_keypair::PublicPrivateKeyError& error, std::string_view context);
PendingError into_py_error(const errors::ValueError& error, std::string_view context);
PendingError into_py_error(const vzk_runtime::PriceQuoteError& error, std::string_view context);

// A failure whose error has a text form becomes an argument error.
template <class T, class E>
platform::Result<T, errors::ValueError> map_value_error(platform::Result<T, E> result) {
  if (result) return std::move(*result);
  return std::unexpected(errors::ValueError{platform::detail::display_text(result.error())});
}

// The value, or nothing with the converted exception raised.
template <class T, class E>
std::optional<T> into_py_with_context(platform::Result<T, E> result, std::string_view context) {
  if (result) return std::move(*result);
  into_py_error(result.error(), context).raise();
  return std::nullopt;
}

}  // namespace python_bindings
