#pragma once

#include "python_bindings/python.h"

namespace python_bindings {

// Adds the TavrixClient test functions to `_testing`; false with a Python error set.
bool add_client_hooks(PyObject* testing);

}  // namespace python_bindings
