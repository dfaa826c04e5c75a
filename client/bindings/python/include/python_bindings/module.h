#pragma once

#include "python_bindings/python.h"

namespace python_bindings {

// Fills a new module object; false with a Python error set on the first failing step.
bool initialize_module(PyObject* module);

// Adds the private submodule `_testing` in the test build; does nothing in the shipped module.
bool add_testing_module(PyObject* module);


}  // namespace python_bindings
