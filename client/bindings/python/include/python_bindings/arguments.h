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

// Calls `visit(key, value)` for each pair of the dict `value` as `dict_items` holds them, in order,
// and stops at the first call that returns false (with an error set). Anything but a dict is
// refused with TypeError "argument '<name>': expected <expected>, got <type>". True when every pair
// was visited.
template <class Visit>
bool walk_dict(PyObject* value, const char* name, const char* expected, Visit&& visit) {
  if (!PyDict_Check(value)) {
    raise_wrong_kind(name, expected, value);
    return false;
  }
  OwnedRef items = dict_items(value);
  if (!items) return false;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    if (!visit(PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1))) return false;
  }
  return true;
}

// The items an iterable yields, each held, up to one past `max_items` (more than `max_items` items
// tell the caller there are too many). Memory follows the items actually read, never a length the
// object claims. Nothing with the iteration's error set on failure.
std::optional<std::vector<OwnedRef>> iterate_items(PyObject* iterable, std::size_t max_items = SIZE_MAX);

}  // namespace python_bindings
