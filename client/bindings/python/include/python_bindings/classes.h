#pragma once

// What the module's initialisation registers, without the headers behind each class. Each type
// getter gives a borrowed pointer to a process-wide type made on first request, or null with a
// Python error set; each adder returns false with a Python error set.

#include "python_bindings/python.h"

namespace python_bindings {

PyObject* user_key_type();
PyObject* node_key_type();
PyObject* final_result_type();
PyObject* compute_scheduled_event_type();
PyObject* compute_finished_event_type();
PyObject* program_bindings_type();
PyObject* connection_mode_type();
PyObject* permissions_type();
PyObject* price_quote_type();
PyObject* operation_type();
PyObject* payment_receipt_type();

// LudraValues and the eight value classes, in the order a program sees them.
bool add_values_classes(PyObject* module);
// The eight public exception classes, in order.
bool add_exceptions(PyObject* module);

}  // namespace python_bindings
