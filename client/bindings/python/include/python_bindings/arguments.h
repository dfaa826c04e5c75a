#pragma once

// Argument extraction for METH_VARARGS | METH_KEYWORDS entry points. Every failure sets a Python
// TypeError and yields nothing; an argument of the wrong kind is named: "argument 'path': ...".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "python_bindings/owned_ref.h"
#include "python_bindings/python.h"

namespace python_bindings {

// Matches positional and keyword arguments to `names` (all required). The result borrows from
// `args` and `kwargs`. `function` names the callee in the messages.
bool match_arguments(const char* function, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                     std::span<PyObject*> out);

template <std::size_t N>
std::optional<std::array<PyObject*, N>> arguments(const char* function, PyObject* args, PyObject* kwargs,
                                                  const std::array<const char*, N>& names) {
  std::array<PyObject*, N> out{};
  if (!match_arguments(function, args, kwargs, names, out)) return std::nullopt;
  return out;
}

// Sets TypeError "argument '<name>': expected <expected>, got <type of value>".
void raise_wrong_kind(const char* name, const char* expected, PyObject* value);

// An int (or an object with `__index__`) that fits in 32 unsigned bits: OverflowError naming
// `name` when it does not fit, TypeError for anything else.
std::optional<std::uint32_t> extract_u32(PyObject* value, const char* name);

// A `str` as UTF-8; anything else is refused.
std::optional<std::string> extract_str(PyObject* value, const char* name);

// A `set` or `frozenset` whose elements are all `str`; lists, tuples and others are refused.
std::optional<std::vector<std::string>> extract_str_set(PyObject* value, const char* name);

// The (key, value) pairs of a dict as they are now, a list of 2-tuples that hold each key and
// value by a strong reference: Python code that runs during a walk (a `repr`, a set's `__iter__`)
// may change or empty the dict without freeing an item from under the walk. Null with an error set.
OwnedRef dict_items(PyObject* dict);

// The items an iterable yields, each held. Memory follows the items actually read, never a length
// the object claims. Nothing with the iteration's error set on failure.
std::optional<std::vector<OwnedRef>> iterate_items(PyObject* iterable);

}  // namespace python_bindings
