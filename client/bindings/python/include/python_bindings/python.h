#pragma once

// The one way into the interpreter's C API: the stable ABI only (the build defines
// Py_LIMITED_API), so one module file serves every interpreter from 3.11 on.

#include <Python.h>
