/*
 * Converts between Python objects and ClearValue in both directions and defines the LudraValues
 * container. Going in, construct_values walks a dict and from_value_object unpacks each wrapper
 * object. Coming out there are two routes: to_value_object rebuilds the wrapper classes for
 * LudraValues.dict(), while into_py yields plain ints, bools, lists and tuples for computation
 * results. The two routes accept different kinds, so support for a new kind has to be added to
 * each separately. Failures set a Python error and return an empty reference or nullopt, which
 * callers pass on unchanged.
 */
#include <string>
#include <utility>

#include <fmt/format.h>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/big_int.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/value_classes.h"
#include "python_bindings/values.h"

namespace python_bindings {

using ludra_value::LudraTypeKind;

namespace {

// Used while composing an error message, so it must not fail itself: an error from the object's
// own __repr__, or text that has no UTF-8 form, is cleared and replaced by a fixed phrase.
std::string repr_text(PyObject* object) {
  OwnedRef repr = OwnedRef::steal(PyObject_Repr(object));
  const char* text = repr ? PyUnicode_AsUTF8AndSize(repr.get(), nullptr) : nullptr;
  if (!text) {
    PyErr_Clear();
    return "<object without representation>";
  }
  // The pointer belongs to the repr object, so the text is copied into the returned string before
  // repr is released.
  return text;
}

// K is known at compile time, so only the matching branch is compiled. This lets each constructor
// take its own leaf type.
template <LudraTypeKind K>
ClearValue clear_of(const ClearValue::Leaf<K>& leaf) {
  if constexpr (K == LudraTypeKind::Integer) return ClearValue::new_integer(leaf);
  if constexpr (K == LudraTypeKind::UnsignedInteger) return ClearValue::new_unsigned_integer(leaf);
  if constexpr (K == LudraTypeKind::Boolean) return ClearValue::new_boolean(leaf);
  if constexpr (K == LudraTypeKind::SecretInteger) return ClearValue::new_secret_integer(leaf);
  if constexpr (K == LudraTypeKind::SecretUnsignedInteger) return ClearValue::new_secret_unsigned_integer(leaf);
  if constexpr (K == LudraTypeKind::SecretBoolean) return ClearValue::new_secret_boolean(leaf);
  if constexpr (K == LudraTypeKind::SecretBlob) return ClearValue::new_secret_blob(leaf);
}

// False means either that the object has another class or that the class itself could not be
// created. The second case leaves a Python error set, which from_value_object checks after its
// last attempt.
template <LudraTypeKind K>
bool try_scalar(PyObject* object, std::optional<ClearValue>& out) {
  auto* p = payload_if<ScalarPayload<K>>(object, scalar_type<K>());
  if (!p) return false;
  out = clear_of<K>(p->value);
  return true;
}

// Call this only when the value's kind is K, because the result of get_if is dereferenced without
// a test.
template <LudraTypeKind K>
OwnedRef wrap_scalar(const ClearValue& value) {
  PyObject* type = scalar_type<K>();
  if (!type) return {};
  return wrap<ScalarPayload<K>>(type, ScalarPayload<K>{*value.get_if<K>()});
}

}  // namespace

// Tries one wrapper class after another and takes the first match. Plain Python values such as 5
// or True match none of them and end in the ValueError at the bottom, so scripts must wrap them
// first, as in SecretInteger(5).
std::optional<ClearValue> from_value_object(PyObject* object) {
  std::optional<ClearValue> out;
  if (try_scalar<LudraTypeKind::SecretUnsignedInteger>(object, out) ||
      try_scalar<LudraTypeKind::SecretInteger>(object, out) || try_scalar<LudraTypeKind::SecretBoolean>(object, out) ||
      try_scalar<LudraTypeKind::SecretBlob>(object, out)) {
    return out;
  }
  if (auto* array = payload_if<ArrayPayload>(object, array_type())) {
    // The element type is passed along with the elements, and new_array can refuse the
    // combination. That refusal carries no Python error of its own, so one is set here.
    auto value = ClearValue::new_array(array->inner_type, array->values);
    if (!value) {
      PyErr_SetString(PyExc_ValueError, "invalid array");
      return std::nullopt;
    }
    return std::move(*value);
  }
  if (try_scalar<LudraTypeKind::UnsignedInteger>(object, out) || try_scalar<LudraTypeKind::Integer>(object, out) ||
      try_scalar<LudraTypeKind::Boolean>(object, out)) {
    return out;
  }
  if (PyErr_Occurred()) return std::nullopt;  // a type object could not be made
  const std::string message = "invalid secret type " + repr_text(object);
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return std::nullopt;
}

// Covers exactly the kinds that from_value_object can produce, so whatever LudraValues accepted
// can be read back. Tuples and the non-zero integer kinds have no case here and give a ValueError,
// although into_py handles both.
OwnedRef to_value_object(const ClearValue& value) {
  switch (value.to_type_kind()) {
    case LudraTypeKind::Integer: return wrap_scalar<LudraTypeKind::Integer>(value);
    case LudraTypeKind::UnsignedInteger: return wrap_scalar<LudraTypeKind::UnsignedInteger>(value);
    case LudraTypeKind::Boolean: return wrap_scalar<LudraTypeKind::Boolean>(value);
    case LudraTypeKind::SecretInteger: return wrap_scalar<LudraTypeKind::SecretInteger>(value);
    case LudraTypeKind::SecretUnsignedInteger: return wrap_scalar<LudraTypeKind::SecretUnsignedInteger>(value);
    case LudraTypeKind::SecretBoolean: return wrap_scalar<LudraTypeKind::SecretBoolean>(value);
    case LudraTypeKind::SecretBlob: return wrap_scalar<LudraTypeKind::SecretBlob>(value);
    case LudraTypeKind::Array: {
      PyObject* type = array_type();
      if (!type) return {};
      const auto* a = value.as_array();
      // Only the outer array is wrapped here. Its elements stay C++ values inside the payload.
      return wrap<ArrayPayload>(type, ArrayPayload{a->inner_type, a->values});
    }
    default: break;
  }
  const std::string message = fmt::format("type {} is not implemented", to_string(value.to_type_kind()));
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return {};
}

// Secret and public kinds come out alike: a SecretInteger of -5 and an Integer of -5 both become
// the int -5. Arrays and tuples recurse, so an array holding the tuple (1, true) becomes [(1,
// True)]. The name serves only the error message and is passed down unchanged, so a bad element
// deep inside is reported under the name of its whole output.
OwnedRef into_py(const ClearValue& value, const std::string& name) {
  switch (value.to_type_kind()) {
    case LudraTypeKind::Integer: return mpz_to_int(**value.get_if<LudraTypeKind::Integer>());
    case LudraTypeKind::SecretInteger: return mpz_to_int(**value.get_if<LudraTypeKind::SecretInteger>());
    case LudraTypeKind::SecretNonZeroInteger: return mpz_to_int(**value.get_if<LudraTypeKind::SecretNonZeroInteger>());
    case LudraTypeKind::UnsignedInteger: return mpz_to_int(**value.get_if<LudraTypeKind::UnsignedInteger>());
    case LudraTypeKind::SecretUnsignedInteger:
      return mpz_to_int(**value.get_if<LudraTypeKind::SecretUnsignedInteger>());
    case LudraTypeKind::SecretNonZeroUnsignedInteger:
      return mpz_to_int(**value.get_if<LudraTypeKind::SecretNonZeroUnsignedInteger>());
    // Py_True and Py_False are shared objects and not new references, so borrow is used; steal
    // would later release a reference this function never owned.
    case LudraTypeKind::Boolean: return OwnedRef::borrow(*value.get_if<LudraTypeKind::Boolean>() ? Py_True : Py_False);
    case LudraTypeKind::SecretBoolean:
      return OwnedRef::borrow(*value.get_if<LudraTypeKind::SecretBoolean>() ? Py_True : Py_False);
    case LudraTypeKind::Array: {
      const auto& values = value.as_array()->values;
      // Starting empty and appending means the list never holds unfilled slots, so it can be
      // released at any point if an element fails. An empty array gives an empty list.
      OwnedRef list = OwnedRef::steal(PyList_New(0));
      if (!list) return {};
      for (const auto& v : values) {
        OwnedRef item = into_py(v, name);
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
      }
      return list;
    }
    case LudraTypeKind::Tuple: {
      const auto* t = value.as_tuple();
      OwnedRef left = into_py(*t->left, name);
      if (!left) return {};
      OwnedRef right = into_py(*t->right, name);
      if (!right) return {};
      // PyTuple_Pack takes its own references to both halves, so left and right still release
      // theirs on return.
      return OwnedRef::steal(PyTuple_Pack(2, left.get(), right.get()));
    }
    default: break;
  }
  // Blobs, and the share kinds a clear value never holds.
  const std::string message = "unsupported result type: " + name;
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  return {};
}

namespace {

// ---- LudraValues

PyObject* ludra_values_type_object = nullptr;

// The callback returns false to stop the walk, with the Python error already set by the step that
// failed. The object is created only after the entire dict has been converted, so a script never
// sees a partly filled LudraValues.
OwnedRef construct_values(PyObject* type, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("LudraValues", args, kwargs, {"values"});
  if (!a) return {};
  ClearValues values;
  const bool walked = walk_dict((*a)[0], "values", "dict", [&](PyObject* key, PyObject* object) {
    auto name = extract_str(key, "values");
    if (!name) return false;
    auto value = from_value_object(object);
    if (!value) return false;
    // If a name is already present, the later value replaces the earlier one.
    values.insert_or_assign(std::move(*name), std::move(*value));
    return true;
  });
  if (!walked) return {};
  return wrap<ClearValues>(type, std::move(values));
}

PyObject* new_values(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct_values(reinterpret_cast<PyObject*>(type), args, kwargs); });
}

// Builds a new dict of wrapper objects on each call, so adding or removing entries in it does not
// change the stored values. One value that can't be wrapped makes the whole call fail.
OwnedRef values_dict(PyObject* self) {
  OwnedRef out = OwnedRef::steal(PyDict_New());
  if (!out) return {};
  for (const auto& [name, value] : payload<ClearValues>(self)) {
    OwnedRef object = to_value_object(value);
    if (!object) return {};
    OwnedRef key = OwnedRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key || PyDict_SetItem(out.get(), key.get(), object.get()) < 0) return {};
  }
  return out;
}

// Method objects keep pointing into this table, so it needs static storage. The row of nulls ends
// it.
PyMethodDef values_methods[] = {
    {"dict", as_cfunction(&entry_noargs<&values_dict>), METH_NOARGS,
     "dict($self)\n--\n\nReturns the stored values as a dictionary.\n\n"
     "Returns\n-------\ndict\n    Native python dictionary with mapped encoded values.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    print(values.dict())\n"},
    {nullptr, nullptr, 0, nullptr},
};

OwnedRef make_values_type() {
  static const char* doc =
      "LudraValues(values)\n--\n\n"
      "This is a :py:class:`LudraValues` class used to\nhold secrets and public values. It can contain:\n\n"
      "- Secret integers (:py:class:`SecretInteger`)\n"
      "- Secret unsigned integers (:py:class:`SecretUnsignedInteger`)\n"
      "- Arrays (:py:class:`Array`)\n"
      "- Public integers (:py:class:`Integer`)\n"
      "- Public unsigned integers (:py:class:`UnsignedInteger`)\n\n"
      "This class is used by :py:meth:`TavrixClient.compute` to pass the secrets used by the\n"
      "corresponding Ludra program that are not stored.\n\n"
      "Arguments\n---------\nvalues : dict\n    A map of named encoded secret and public values to store.\n\n"
      "Returns\n-------\nLudraValues\n    Instance of the :py:class:`LudraValues` class.\n\n"
      "Raises\n------\nValueError: invalid public variable type\n\n"
      "Example\n-------\n\n.. code-block:: py3\n\n"
      "    import py_tavrix_client\n\n"
      "    values = py_tavrix_client.LudraValues({\n"
      "        'a': py_tavrix_client.SecretUnsignedInteger(10),\n"
      "        'b': py_tavrix_client.SecretInteger(-5),\n"
      "        'c': py_tavrix_client.Array([py_tavrix_client.SecretInteger(1), py_tavrix_client.SecretInteger(2)]),\n"
      "    })\n";
  // Only the constructor and dict() are exposed. The payload is the ClearValues map itself, which
  // is the type that payload_if must name when reading it back.
  return builder_for<ClearValues>("builtins.LudraValues", doc)
      .methods(values_methods)
      .constructor(&new_values)
      .build();
}

PyObject* ludra_values_type() { return singleton_type(ludra_values_type_object, &make_values_type); }

// A null type means its creation failed, so the module is left alone and false is returned. The
// module takes its own reference, so the caller's pointer is not consumed.
bool add_type(PyObject* module, const char* name, PyObject* type) {
  return type && PyModule_AddObjectRef(module, name, type) == 0;
}

}  // namespace

// Returns a copy of the map, so the Python object keeps its contents and can be passed to another
// call. Anything other than a LudraValues object is refused, a plain dict included.
std::optional<ClearValues> into_clear_values(PyObject* value, const char* name) {
  PyObject* type = ludra_values_type();
  if (!type) return std::nullopt;
  auto* p = payload_if<ClearValues>(value, type);
  if (!p) {
    raise_wrong_kind(name, "LudraValues", value);
    return std::nullopt;
  }
  return *p;
}

// The chain stops at the first failure, and later types are then neither created nor added. Names
// added before that point stay in the module, so the caller should treat false as a failed import.
bool add_values_classes(PyObject* module) {
  return add_type(module, "LudraValues", ludra_values_type()) &&
         add_type(module, "SecretUnsignedInteger", scalar_type<LudraTypeKind::SecretUnsignedInteger>()) &&
         add_type(module, "SecretInteger", scalar_type<LudraTypeKind::SecretInteger>()) &&
         add_type(module, "SecretBoolean", scalar_type<LudraTypeKind::SecretBoolean>()) &&
         add_type(module, "Array", array_type()) &&
         add_type(module, "SecretBlob", scalar_type<LudraTypeKind::SecretBlob>()) &&
         add_type(module, "UnsignedInteger", scalar_type<LudraTypeKind::UnsignedInteger>()) &&
         add_type(module, "Integer", scalar_type<LudraTypeKind::Integer>()) &&
         add_type(module, "Boolean", scalar_type<LudraTypeKind::Boolean>());
}

}  // namespace python_bindings
