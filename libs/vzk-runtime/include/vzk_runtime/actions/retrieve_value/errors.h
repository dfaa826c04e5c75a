#pragma once

// The error of retrieving one stored value.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_RETRIEVE_VALUE_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), cause | converts, Py::AuthenticationError) \
  X(DealerScheduling, text, prefix("schedule dealer failed: "), none, Py::DealerError) \
  X(DealerInitialization, text, prefix("dealer initialization failed: "), none, Py::DealerError) \
  X(DealerUnexpectedFinish, unit, fixed("dealer unexpected finish"), none, Py::DealerError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::DealerError) \
  X(ComputeScheduling, unit, fixed("schedule compute node failed"), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute initialization failed"), none, Py::ComputeError) \
  X(ValuesNotStored, unit, fixed("values has not been stored"), none, Py::ComputeError) \
  X(ValuesNotFound, unit, fixed("values not found"), none, Py::ComputeError) \
  X(BlindingFactorsNotFound, unit, fixed("blinding Factors not found"), none, Py::ComputeError) \
  X(ComputeUnexpectedFinish, unit, fixed("compute unexpected finish"), none, Py::ComputeError) \
  X(ComputeUnexpectedError, msg, prefix("compute unexpected error: "), none, Py::ComputeError) \
  X(SecretSharingInitialization, msg, prefix("secret sharing initialization failed: "), none, Py::BuiltinRuntimeError) \
  X(Unauthorized, unit, fixed("the user is not authorized to access the secret"), none, Py::PermissionError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(RetrieveValueError, TAVRIX_RETRIEVE_VALUE_ERROR_TABLE)
