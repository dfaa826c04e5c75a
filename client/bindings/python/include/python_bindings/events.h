#pragma once

// The read-only objects through which a Python program sees a computation it takes part in as a
// result party.

#include <string>

#include <boost/uuid/uuid.hpp>

#include "python_bindings/owned_ref.h"
#include "python_bindings/values.h"

namespace python_bindings {

PyObject* final_result_type();
PyObject* compute_scheduled_event_type();
PyObject* compute_finished_event_type();

OwnedRef wrap_scheduled_event(const boost::uuids::uuid& id);
// The outputs are moved in as they are; they are converted only when `FinalResult.value` is read.
OwnedRef wrap_finished_event(const boost::uuids::uuid& id, ClearValues outputs);
// A computation that ended without outputs: reading `FinalResult.value` raises ResultError with
// `failure`.
OwnedRef wrap_failed_event(const boost::uuids::uuid& id, std::string failure);

}  // namespace python_bindings
