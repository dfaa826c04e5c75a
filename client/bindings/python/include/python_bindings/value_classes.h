#pragma once

// The payloads and type objects of the eight value classes.

#include <vector>

#include "ludra_value/clear.h"
#include "ludra_value/ludra_type.h"
#include "ludra_value/ludra_value.h"
#include "python_bindings/python.h"

namespace python_bindings {

// The leaf of one scalar kind: bool, LudraInt, LudraUint or the blob's bytes.
template <ludra_value::LudraTypeKind K>
struct ScalarPayload {
  ludra_value::ClearValue::Leaf<K> value;
};

// Never empty; `inner_type` is the type of the first element when the array was built. The
// other elements are checked against it only when the array becomes a clear value.
struct ArrayPayload {
  ludra_value::LudraType inner_type;
  std::vector<ludra_value::ClearValue> values;
};

// Defined for the seven scalar kinds that have a class.
template <ludra_value::LudraTypeKind K>
PyObject* scalar_type();
PyObject* array_type();

}  // namespace python_bindings
