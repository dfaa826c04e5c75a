#pragma once

// The error of deleting stored values. Its ComputeScheduling keeps the transport failure's text.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_DELETE_VALUES_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), cause | converts, Py::AuthenticationError) \
  X(DealerInitialization, text, prefix("dealer initialization failed "), none, Py::DealerError) \
  X(DealerScheduling, unit, fixed("scheduling on dealer failed"), none, Py::DealerError) \
  X(ComputeScheduling, text, prefix("scheduling on compute failed "), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute node initialization failed"), none, Py::ComputeError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::DealerError) \
  X(ParticleNotFound, unit, fixed("particle not found"), none, Py::ComputeError) \
  X(BlindingFactorsNotFound, unit, fixed("blinding factors not found"), none, Py::ComputeError) \
  X(RepositoryDelete, msg, prefix("repository delete failed: "), none, Py::ComputeError) \
  X(ComputeUnexpected, msg, prefix("compute nodes unexpected: "), none, Py::ComputeError) \
  X(Unauthorized, unit, fixed("the user is not authorized to delete the secret"), none, Py::PermissionError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(DeleteValuesError, TAVRIX_DELETE_VALUES_ERROR_TABLE)
