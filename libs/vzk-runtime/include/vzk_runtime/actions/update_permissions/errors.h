#pragma once

// The error of changing the permissions of stored values. ComputeUnexpectedError comes before
// DealerUnexpectedError here.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_UPDATE_PERMISSIONS_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), cause | converts, Py::AuthenticationError) \
  X(DealerScheduling, text, prefix("schedule dealer failed: "), none, Py::DealerError) \
  X(DealerInitialization, text, prefix("dealer initialization failed: "), none, Py::DealerError) \
  X(ComputeScheduling, unit, fixed("schedule compute node failed"), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute initialization failed"), none, Py::ComputeError) \
  X(ComputeUnexpectedError, msg, prefix("compute unexpected error: "), none, Py::ComputeError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::DealerError) \
  X(ParticleNotFound, unit, fixed("particle not found"), none, Py::ComputeError) \
  X(BlindingFactorsNotFound, unit, fixed("blinding factors not found"), none, Py::ComputeError) \
  X(EmptySecrets, unit, fixed("secrets empty"), none, Py::BuiltinValueError) \
  X(Unauthorized, unit, fixed("User is not authorized to update permissions"), none, Py::PermissionError) \
  X(RepositoryUpdate, msg, prefix("repository update failed: "), none, Py::ComputeError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(UpdatePermissionsError, TAVRIX_UPDATE_PERMISSIONS_ERROR_TABLE)
