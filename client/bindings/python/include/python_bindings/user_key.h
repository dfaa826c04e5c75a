#pragma once

#include "python_bindings/python.h"
#include "user_keypair/public_private_key.h"

namespace python_bindings {

// The key pair held by a UserKey object, or null when `value` is not one (no error set).
const user_keypair::PublicPrivateKey* user_key_of(PyObject* value);

}  // namespace python_bindings
