#pragma once

// Exact conversion between Python ints and GMP integers, through hexadecimal text so that no
// width is ever assumed.

#include <optional>

#include <gmpxx.h>

#include "python_bindings/owned_ref.h"

namespace python_bindings {

// `value` must be an int (bool included); otherwise TypeError naming `name`.
std::optional<mpz_class> int_to_mpz(PyObject* value, const char* name);
OwnedRef mpz_to_int(const mpz_class& value);

}  // namespace python_bindings
