#pragma once

#include <optional>

#include "basic_types/program_bindings.h"
#include "python_bindings/python.h"

namespace python_bindings {

// A copy of the record held by a ProgramBindings object; TypeError naming `name` for anything else.
std::optional<basic_types::ProgramBindings> to_program_bindings(PyObject* value, const char* name);

}  // namespace python_bindings
