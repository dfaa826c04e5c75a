#pragma once

#include <optional>

#include "python_bindings/owned_ref.h"
#include "vzk_runtime/permissions.h"

namespace python_bindings {

// A new Permissions object holding `permissions` unchanged.
OwnedRef wrap_permissions(vzk_runtime::Permissions permissions);

// A copy of the record held by a Permissions object; TypeError naming `name` for anything else.
std::optional<vzk_runtime::Permissions> to_permissions(PyObject* value, const char* name);

}  // namespace python_bindings
