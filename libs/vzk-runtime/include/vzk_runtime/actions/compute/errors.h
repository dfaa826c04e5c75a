#pragma once

// The error of a computation, on the dealer's side and on the side that collects its results.
// Its authentication variants offer no cause; only the encoding failure does.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_COMPUTE_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), none, Py::AuthenticationError) \
  X(ResultNodeAuthentication, authentication, prefix("result node authentication error: "), none, Py::AuthenticationError) \
  X(SecretsEncoding, encoding, prefix("secrets encoding failed: "), cause | converts, Py::BuiltinValueError) \
  X(DealerScheduling, text, prefix("schedule dealer failed: "), none, Py::DealerError) \
  X(DealerInitialization, text, prefix("dealer initialization failed "), none, Py::DealerError) \
  X(DealerUnexpectedFinish, unit, fixed("dealer unexpected finish"), none, Py::DealerError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::DealerError) \
  X(ComputeScheduling, unit, fixed("schedule compute node failed"), none, Py::ComputeError) \
  X(ProgramNotFound, unit, fixed("program not found"), none, Py::ProgramError) \
  X(SecretsNotStored, unit, fixed("secrets have not been stored"), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute initialization failed"), none, Py::ComputeError) \
  X(ParticlesNotStored, unit, fixed("particles have not been stored"), none, Py::ComputeError) \
  X(BlindingFactorsNotStored, unit, fixed("blinding Factors have not been stored"), none, Py::ComputeError) \
  X(ComputeUnexpectedFinish, unit, fixed("compute unexpected finish"), none, Py::ComputeError) \
  X(ComputeUnexpectedError, msg, prefix("compute unexpected error: "), none, Py::ComputeError) \
  X(ResultScheduling, unit, fixed("schedule result failed"), none, Py::ResultError) \
  X(ResultInitialization, unit, fixed("result initialization failed"), none, Py::ResultError) \
  X(ResultUnexpectedFinish, unit, fixed("result unexpected finish"), none, Py::ResultError) \
  X(ResultUnexpectedError, msg, prefix("result unexpected error: "), none, Py::ResultError) \
  X(SecretSharingInitialization, msg, prefix("secret sharer initialization: "), none, Py::BuiltinRuntimeError) \
  X(Unauthorized, unit, fixed("User is not authorized"), none, Py::PermissionError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(ComputeError, TAVRIX_COMPUTE_ERROR_TABLE)
