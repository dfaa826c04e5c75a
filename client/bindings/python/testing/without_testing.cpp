/*
 * Supplies an add_testing_module that adds nothing and reports success.
 */
#include "python_bindings/module.h"

namespace python_bindings {

bool add_testing_module(PyObject*) { return true; }

}  // namespace python_bindings
