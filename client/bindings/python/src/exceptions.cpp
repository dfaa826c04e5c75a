/*
 * Turns C++ failures into Python exceptions in two steps. The into_py_error overloads choose a
 * class and compose the message in a PendingError, and raise() later makes it the current Python
 * error, which needs the GIL. Built-in classes come straight from the interpreter, while the
 * module's own are created on first use and then kept in a table indexed by the enum value.
 * add_exceptions goes through the same lookup, so the class a script catches is the very object
 * that gets raised.
 */
#include "python_bindings/classes.h"
#include "python_bindings/exceptions.h"

#include <array>
#include <stdexcept>

namespace python_bindings {

namespace {

struct ModuleClass {
  const char* short_name;
  const char* qualified_name;
  const char* doc;
};

// In the order the module lists them; TransportError last, never a module attribute.
constexpr std::array<ModuleClass, 9> kModuleClasses = {{
    {"AuthenticationError", "py_tavrix_client.AuthenticationError",
     "Error related to authentication: invalid password, public key, or other internal errors"},
    {"DealerError", "py_tavrix_client.DealerError",
     "Error related to the dealer: initialization, scheduling, unexpected errors"},
    {"ComputeError", "py_tavrix_client.ComputeError",
     "Error related to the computation: initialization, scheduling, or other internal errors"},
    {"ProgramError", "py_tavrix_client.ProgramError", "Program not found or invalid"},
    {"TimeoutError", "py_tavrix_client.TimeoutError", "Timed out"},
    {"PermissionError", "py_tavrix_client.PermissionError", "Missing permission errors"},
    {"PaymentError", "py_tavrix_client.PaymentError", "Payment-related errors: missing funds or other errors"},
    {"ResultError", "py_tavrix_client.ResultError", "Errors related to fetching computation results"},
    {"TransportError", "py_tavrix_client.TransportError", "Transport layer errors"},
}};

// Slots run parallel to kModuleClasses and start null. Each filled slot keeps its reference for
// the life of the process.
std::array<PyObject*, kModuleClasses.size()> module_class_objects{};

}  // namespace

ExceptionClass exception_class(vzk_runtime::operation_error::PythonClass c) {
  using P = vzk_runtime::operation_error::PythonClass;
  switch (c) {
    case P::AuthenticationError: return ExceptionClass::AuthenticationError;
    case P::DealerError: return ExceptionClass::DealerError;
    case P::ComputeError: return ExceptionClass::ComputeError;
    case P::ProgramError: return ExceptionClass::ProgramError;
    case P::TimeoutError: return ExceptionClass::TimeoutError;
    case P::PermissionError: return ExceptionClass::PermissionError;
    case P::PaymentError: return ExceptionClass::PaymentError;
    case P::ResultError: return ExceptionClass::ResultError;
    case P::TransportError: return ExceptionClass::TransportError;
    case P::BuiltinValueError: return ExceptionClass::ValueError;
    case P::BuiltinRuntimeError: return ExceptionClass::RuntimeError;
  }
  // Reached only when c holds a value that none of the cases names.
  return ExceptionClass::RuntimeError;
}

PyObject* exception_type(ExceptionClass c) {
  switch (c) {
    case ExceptionClass::ValueError: return PyExc_ValueError;
    case ExceptionClass::RuntimeError: return PyExc_RuntimeError;
    case ExceptionClass::FileNotFoundError: return PyExc_FileNotFoundError;
    default: break;
  }
  // The enum value is used directly as the row number, so the enumerators must follow the order of
  // kModuleClasses: ResultError has to be 7 to reach the eighth row. at() throws for a value
  // beyond the table, before the unchecked access to kModuleClasses.
  const auto index = static_cast<std::size_t>(c);
  PyObject*& slot = module_class_objects.at(index);
  if (!slot) {
    const ModuleClass& spec = kModuleClasses[index];
    // RuntimeError is the base of all nine, so `except RuntimeError` catches any of them.
    // TimeoutError and PermissionError made here are distinct from Python's built-ins of the same
    // names, which do not catch them.
    slot = PyErr_NewExceptionWithDoc(spec.qualified_name, spec.doc, PyExc_RuntimeError, nullptr);
    if (!slot) {
      // The failure travels on as a C++ exception, so the Python error is cleared first to avoid
      // having two pending at once.
      PyErr_Clear();
      throw std::runtime_error("Failed to initialize new exception type.");
    }
  }
  return slot;
}

bool add_exceptions(PyObject* module) {
  // The bound i + 1 < 9 covers rows 0 to 7 and leaves out the last one. TransportError can still
  // be raised through exception_type.
  for (std::size_t i = 0; i + 1 < kModuleClasses.size(); ++i) {
    PyObject* type = exception_type(static_cast<ExceptionClass>(i));
    // PyModule_AddObjectRef adds its own reference, so the one held in the slot stays valid.
    if (PyModule_AddObjectRef(module, kModuleClasses[i].short_name, type) < 0) return false;
  }
  return true;
}

// The result is empty on every path, so a caller can set the error and leave in one return
// statement. If the message can't be turned into a Python string, that error stays set instead of
// the intended one.
OwnedRef PendingError::raise() const {
  OwnedRef text = OwnedRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return {};
  PyErr_SetObject(exception_type(type), text.get());
  return {};
}

PendingError into_py_error(const user_keypair::PublicPrivateKeyError& error, std::string_view context) {
  using Kind = user_keypair::PublicPrivateKeyError::Kind;
  // Every failure to read the key file is FileNotFoundError, whatever the system said.
  const auto type = error.kind() == Kind::FileRead ? ExceptionClass::FileNotFoundError : ExceptionClass::ValueError;
  return {type, create_error_message(error, context)};
}

PendingError into_py_error(const errors::ValueError& error, std::string_view context) {
  return {ExceptionClass::ValueError, create_error_message(error, context)};
}

PendingError into_py_error(const vzk_runtime::PriceQuoteError& error, std::string_view context) {
  return {ExceptionClass::RuntimeError, create_error_message(error, context)};
}

}  // namespace python_bindings
