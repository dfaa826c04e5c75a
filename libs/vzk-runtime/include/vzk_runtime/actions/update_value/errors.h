#pragma once

// The error of updating stored values. `Transport` shows the transport error's own text and offers
// its cause, which is none.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_UPDATE_VALUE_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), cause | converts, Py::AuthenticationError) \
  X(SecretsEncoding, encoding, fixed("secrets encoding failed"), cause | converts, Py::BuiltinValueError) \
  X(DealerScheduling, text, prefix("schedule dealer failed: "), none, Py::DealerError) \
  X(DealerInitialization, text, prefix("dealer initialization failed: "), none, Py::DealerError) \
  X(DealerUnexpectedFinish, unit, fixed("dealer unexpected finish"), none, Py::DealerError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::DealerError) \
  X(ComputeScheduling, unit, fixed("schedule compute node failed"), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute initialization failed"), none, Py::ComputeError) \
  X(ComputeUnexpectedFinish, unit, fixed("compute unexpected finish"), none, Py::ComputeError) \
  X(ComputeUnexpectedError, msg, prefix("compute unexpected error: "), none, Py::ComputeError) \
  X(ValuesNotFound, unit, fixed("values not found"), none, Py::ComputeError) \
  X(BlindingFactorsNotFound, unit, fixed("blinding factors not found"), none, Py::ComputeError) \
  X(BlindingFactorAssignment, msg, prefix("blinding factor assignment failed: "), none, Py::ComputeError) \
  X(ProgramNotFound, unit, fixed("program not found"), none, Py::ProgramError) \
  X(SecretSharingInitialization, msg, prefix("secret sharing initialization failed: "), none, Py::BuiltinRuntimeError) \
  X(EmptySecrets, unit, fixed("secrets empty"), none, Py::BuiltinValueError) \
  X(Unauthorized, unit, fixed("User is not authorized to update values"), none, Py::PermissionError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(Transport, transport, prefix(""), converts, Py::TransportError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(UpdateValueError, TAVRIX_UPDATE_VALUE_ERROR_TABLE)
