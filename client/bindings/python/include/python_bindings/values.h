#pragma once

// The value classes a program uses to state what it stores or computes on, the LudraValues
// collection, and the conversions between them and clear values.

#include <optional>
#include <string>
#include <unordered_map>

#include "ludra_value/clear.h"
#include "ludra_value/ludra_value.h"
#include "python_bindings/owned_ref.h"

namespace python_bindings {

using ClearValue = ludra_value::ClearValue;
// Named clear values, in no particular order.
using ClearValues = std::unordered_map<std::string, ClearValue>;

// One value object to a clear value: ValueError "invalid secret type <repr>" for any other
// object, "invalid array" for an array whose elements differ in type or that nests too deep.
std::optional<ClearValue> from_value_object(PyObject* object);

// A new value object holding a copy of `value`; ValueError "type <kind> is not implemented" for
// the kinds without a class.
OwnedRef to_value_object(const ClearValue& value);

// A computation output as plain Python data; RuntimeError "unsupported result type: <name>" for
// a blob anywhere in it.
OwnedRef into_py(const ClearValue& value, const std::string& name);

// The collection held by a LudraValues object; TypeError naming `name` for anything else.
std::optional<ClearValues> into_clear_values(PyObject* value, const char* name);

// Adds LudraValues and the eight value classes to the module, in the order a program sees them.
bool add_values_classes(PyObject* module);

}  // namespace python_bindings
