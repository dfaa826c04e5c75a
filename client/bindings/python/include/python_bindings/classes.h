#pragma once

// The type objects of the module's classes: process-wide, made on first request. Each getter gives
// a borrowed pointer, or null with a Python error set.

#include "python_bindings/python.h"

namespace python_bindings {

PyObject* user_key_type();
PyObject* permissions_type();
PyObject* program_bindings_type();

}  // namespace python_bindings
