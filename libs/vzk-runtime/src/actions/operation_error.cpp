#include "vzk_runtime/actions/operation_error.h"

#include "basic_types/unimplemented_error.h"

namespace vzk_runtime::operation_error {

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

std::string ErrorCause::to_string() const {
  if (const auto* e = authentication_error()) return std::string(vzk_runtime::to_string(*e));
  return encoding_error()->to_string();
}

std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ", ";
    out += basic_types::quoted(texts[i]);
  }
  return out + "]";
}

}  // namespace vzk_runtime::operation_error
