#pragma once

#include "p2p_transport/connection_mode.h"
#include "p2p_transport/private_key.h"
#include "python_bindings/python.h"

namespace python_bindings {

PyObject* node_key_type();
PyObject* connection_mode_type();

// The key source held by a NodeKey object, or null when `value` is not one (no error set).
const p2p_transport::PrivateKey* node_key_of(PyObject* value);
// The mode held by a ConnectionMode object, or null when `value` is not one (no error set).
const p2p_transport::ConnectionMode* connection_mode_of(PyObject* value);

}  // namespace python_bindings
