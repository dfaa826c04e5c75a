#pragma once

// The error of storing a program. InvalidProgram shows its list of problems in debug form.

#include "vzk_runtime/actions/operation_error.h"

// clang-format off
#define TAVRIX_STORE_PROGRAM_ERROR_TABLE(X) \
  X(DealerAuthentication, authentication, prefix("dealer authentication error: "), cause | converts, Py::AuthenticationError) \
  X(DealerInitialization, text, prefix("dealer initialization failed "), none, Py::DealerError) \
  X(DealerScheduling, unit, fixed("scheduling on dealer failed"), none, Py::DealerError) \
  X(ComputeScheduling, unit, fixed("scheduling on compute failed"), none, Py::ComputeError) \
  X(ComputeInitialization, unit, fixed("compute node initialization failed"), none, Py::ComputeError) \
  X(DealerUnexpectedError, msg, prefix("dealer unexpected error: "), none, Py::ComputeError) \
  X(ProgramValidationFailed, text, prefix("program validation failed: "), none, Py::ProgramError) \
  X(ProgramAuditFailed, text, prefix("program audit failed: "), none, Py::ProgramError) \
  X(InvalidProgram, text_list, prefix("program is not valid: "), none, Py::ProgramError) \
  X(RepositoryStore, msg, prefix("repository store failed: "), none, Py::ComputeError) \
  X(ComputeUnexpectedError, msg, prefix("compute unexpected error: "), none, Py::ComputeError) \
  X(TimedOut, unit, fixed("timed out"), none, Py::TimeoutError) \
  X(DuplicateProgramMessage, unit, fixed("duplicate program message"), none, Py::ComputeError) \
  X(ResourcesRequestFailed, resources, prefix("resources request failed: "), none, Py::PaymentError)
// clang-format on

TAVRIX_OPERATION_ERROR(StoreProgramError, TAVRIX_STORE_PROGRAM_ERROR_TABLE)
