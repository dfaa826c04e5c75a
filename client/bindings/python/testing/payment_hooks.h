#pragma once

#include "python_bindings/python.h"

namespace python_bindings {

// Adds the quote, receipt and operation test functions to `_testing`; false with a Python error set.
bool add_payment_hooks(PyObject* testing);

}  // namespace python_bindings
