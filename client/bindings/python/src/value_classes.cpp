/*
 * Defines the Python classes that carry typed values into and out of the client: seven scalar
 * classes made from one template, and Array. For a scalar, Convert checks and translates the
 * Python argument, ScalarClass stores the result as the object's payload, and the same Convert
 * turns it back when the value is read. The constructor and the setter share that conversion, so
 * they accept the same inputs. Array instead converts a list or tuple of value objects and has no
 * setter. The type objects are held in static slots, one per class, and reached through
 * scalar_type and array_type.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/operation.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/big_int.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/value_classes.h"
#include "python_bindings/values.h"

namespace python_bindings {

namespace {

using ludra_value::LudraInt;
using ludra_value::LudraTypeKind;
using ludra_value::LudraUint;

// ---- conversions of the `value` argument, shared by constructors and setters

std::optional<mpz_class> index_value(PyObject* value) {
  // Accepts objects that implement __index__, so an int passes, and so does a bool because it is a
  // subclass of int, while 1.5 or "1" is refused.
  if (!PyIndex_Check(value)) {
    raise_wrong_kind("value", "int", value);
    return std::nullopt;
  }
  // Calls the object's own __index__, which can raise; the empty result then leaves that exception
  // in place for the caller.
  OwnedRef number = OwnedRef::steal(PyNumber_Index(value));
  if (!number) return std::nullopt;
  return int_to_mpz(number.get(), "value");
}

// Declared without a body, so using a kind that has no specialization below fails to compile
// instead of getting some default conversion. A specialization supplies from_py, which returns an
// empty optional with a Python error set, and to_py, which returns a Python object.
template <LudraTypeKind K>
struct Convert;

template <LudraTypeKind K>
  requires(K == LudraTypeKind::Boolean || K == LudraTypeKind::SecretBoolean)
struct Convert<K> {
  static std::optional<bool> from_py(PyObject* value) {
    // Strict on purpose of type: True and False pass, but 0, 1 and other objects that merely have
    // a truth value are refused.
    if (!PyBool_Check(value)) {
      raise_wrong_kind("value", "bool", value);
      return std::nullopt;
    }
    // Python has exactly one True object and one False object, so comparing the pointer is enough
    // once the type is checked.
    return value == Py_True;
  }
  static OwnedRef to_py(bool v) { return OwnedRef::borrow(v ? Py_True : Py_False); }
};

template <LudraTypeKind K>
  requires(K == LudraTypeKind::Integer || K == LudraTypeKind::SecretInteger)
struct Convert<K> {
  static std::optional<LudraInt> from_py(PyObject* value) {
    auto n = index_value(value);
    if (!n) return std::nullopt;
    return LudraInt(std::move(*n));
  }
  static OwnedRef to_py(const LudraInt& v) { return mpz_to_int(*v); }
};

template <LudraTypeKind K>
  requires(K == LudraTypeKind::UnsignedInteger || K == LudraTypeKind::SecretUnsignedInteger)
struct Convert<K> {
  static std::optional<LudraUint> from_py(PyObject* value) {
    auto n = index_value(value);
    if (!n) return std::nullopt;
    // Sign is the one extra condition compared with the signed kinds. For example, 5 goes through,
    // while -1 gives an empty result here and becomes an OverflowError.
    auto u = LudraUint::from_mpz(std::move(*n));
    if (!u) {
      PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
      return std::nullopt;
    }
    return u;
  }
  static OwnedRef to_py(const LudraUint& v) { return mpz_to_int(*v); }
};

// Blobs take a bytearray and nothing else; bytes is a separate type in Python and is refused.
template <>
struct Convert<LudraTypeKind::SecretBlob> {
  static std::optional<std::vector<std::uint8_t>> from_py(PyObject* value) {
    if (!PyByteArray_Check(value)) {
      raise_wrong_kind("value", "bytearray", value);
      return std::nullopt;
    }
    // Each party's share of a blob is longer than the blob and goes in one message to its node.
    const auto size = static_cast<std::size_t>(PyByteArray_Size(value));
    // Tested before the copy below, so an oversized blob costs no allocation. A blob of exactly
    // kMaxNodeMessageBytes still passes this test.
    if (size > client::kMaxNodeMessageBytes) {
      PyErr_Format(PyExc_ValueError, "a blob longer than %zu bytes cannot be sent to the nodes",
                   client::kMaxNodeMessageBytes);
      return std::nullopt;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(value));
    // The bytes are copied because a bytearray can be changed or resized by Python code later,
    // which would invalidate the data pointer. An empty bytearray gives an empty vector.
    return std::vector<std::uint8_t>(data, data + size);
  }
  static OwnedRef to_py(const std::vector<std::uint8_t>& v) {
    // Reading the value builds a new bytearray, so editing what Python receives does not alter the
    // stored blob; assigning to the property does.
    return OwnedRef::steal(
        PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(v.data()), static_cast<Py_ssize_t>(v.size())));
  }
};

// ---- the seven scalar classes

template <LudraTypeKind K>
struct ScalarClass {
  // Being a static member of a template, this is a separate slot for each kind, so the classes do
  // not share a type object.
  static inline PyObject* type_object = nullptr;

  // Converts before wrapping, so no object is created for an argument that is refused. The type
  // comes from Python's call and is passed to wrap unchanged.
  static OwnedRef construct(PyObject* type, PyObject* args, PyObject* kwargs) {
    auto a = arguments<1>(name(), args, kwargs, {"value"});
    if (!a) return {};
    auto v = Convert<K>::from_py((*a)[0]);
    if (!v) return {};
    return wrap<ScalarPayload<K>>(type, ScalarPayload<K>{std::move(*v)});
  }
  static PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&] { return construct(reinterpret_cast<PyObject*>(type), args, kwargs); });
  }

  static PyObject* get(PyObject* self, void*) noexcept {
    return guarded([&] { return Convert<K>::to_py(payload<ScalarPayload<K>>(self).value); });
  }
  // Python calls this for both assignment and deletion, with a null value meaning deletion. It
  // must report through 0 or -1, not through an object.
  static int set(PyObject* self, PyObject* value, void*) noexcept {
    if (!value) {
      PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
      return -1;
    }
    // guarded reports success as a non-null object, so the lambda returns None as a token, which
    // is released below. The payload is assigned after the conversion has succeeded, so x.value =
    // "a" on an integer raises and leaves the old number in place.
    PyObject* done = guarded([&]() -> OwnedRef {
      auto v = Convert<K>::from_py(value);
      if (!v) return {};
      payload<ScalarPayload<K>>(self).value = std::move(*v);
      return OwnedRef::borrow(Py_None);
    });
    if (!done) return -1;
    Py_DECREF(done);
    return 0;
  }

  // Equal only to an object of the same class holding an equal value.
  static PyObject* compare(PyObject* self, PyObject* other, int op) noexcept {
    // The exact type test also makes it valid to read other's payload as the same kind below. For
    // NotImplemented, Python tries the other operand and then falls back to identity for == and
    // !=, so Integer(1) == SecretInteger(1) is False, while < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) {
      return OwnedRef::borrow(Py_NotImplemented).release();
    }
    const bool equal = payload<ScalarPayload<K>>(self).value == payload<ScalarPayload<K>>(other).value;
    // One expression serves both operators. With values 3 and 4 under !=, equal is false and op ==
    // Py_EQ is false; the two match, so the answer is True. Under == they differ and the answer is
    // False. The release hands Python a reference of its own.
    return OwnedRef::borrow((equal == (op == Py_EQ)) ? Py_True : Py_False).release();
  }

  static const char* name();
  static const char* doc();
  static const char* value_doc();

  static OwnedRef make_type() {
    // Static because Python's attribute descriptors keep pointing at these entries after the type
    // is built. Each kind has its own table, as this function is instantiated per kind.
    static PyGetSetDef properties[] = {
        {"value", &get, &set, value_doc(), nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Python splits the name at the last dot: "builtins.SecretInteger" gives the module builtins
    // and the class name SecretInteger.
    return builder_for<ScalarPayload<K>>(std::string("builtins.") + name(), doc())
        .properties(properties)
        .constructor(&new_object)
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&compare))
        .build();
  }
  static PyObject* type() { return singleton_type(type_object, &make_type); }
};

// Defines name, doc and value_doc for one kind. The text is assembled by joining adjacent string
// literals, so summary, arg_type, extra and returns must be literals, not expressions. The uses
// have to come before the explicit instantiations of scalar_type at the end, because a member must
// be specialized before it is first instantiated. The "(value)" line followed by "--" is the
// signature Python extracts.
#define TAVRIX_VALUE_DOCS(Kind, Name, summary, arg_type, extra, returns)                                     \
  template <>                                                                                                \
  const char* ScalarClass<LudraTypeKind::Kind>::name() {                                                     \
    return #Name;                                                                                            \
  }                                                                                                          \
  template <>                                                                                                \
  const char* ScalarClass<LudraTypeKind::Kind>::doc() {                                                      \
    return #Name "(value)\n--\n\n"                                                                           \
                 "This is a :py:class:`" #Name "` class used to\n" summary                                   \
                 "\n\n:py:meth:`__eq__` is implemented to allow comparing two values of this class.\n\n"     \
                 "Arguments\n---------\nvalue : " arg_type "\n    The value.\n\n"                            \
                 "Returns\n-------\n" #Name "\n    Instance of the :py:class:`" #Name "` class.\n" extra     \
                 "\nExample\n-------\n\n.. code-block:: py3\n\n"                                             \
                 "    import py_tavrix_client\n\n"                                                           \
                 "    a = py_tavrix_client." #Name "(...)\n"                                                 \
                 "    b = py_tavrix_client." #Name "(...)\n"                                                 \
                 "    print(a == b)\n\n"                                                                     \
                 ".. code-block:: text\n\n    True\n";                                                       \
  }                                                                                                          \
  template <>                                                                                                \
  const char* ScalarClass<LudraTypeKind::Kind>::value_doc() {                                                \
    return "Getter and setter for the `value` inside a\n:py:class:`" #Name "` instance.\n\n"                 \
           "Returns\n-------\n" returns "\n\n"                                                               \
           "Example\n-------\n\n.. code-block:: py3\n\n"                                                     \
           "    print(x.value)\n    x.value = ...\n    print(x.value)\n";                                    \
  }

#define NO_EXTRA ""
// Shared by the two unsigned kinds; the message repeats the one set in their from_py, so change
// both together.
#define UNSIGNED_RAISES "\nRaises\n------\nOverflowError: can't convert negative int to unsigned\n"

TAVRIX_VALUE_DOCS(SecretBoolean, SecretBoolean, "encode a secret as a boolean.", "bool", NO_EXTRA,
                  "bool\n    The value of the secret boolean.")
TAVRIX_VALUE_DOCS(Boolean, Boolean, "encode a public variable value as an boolean.", "int", NO_EXTRA,
                  "int\n    The value of the public boolean.")
TAVRIX_VALUE_DOCS(SecretInteger, SecretInteger, "encode a secret as a integer.", "int",
                  "\n.. warning::\n\n    Providing zero as :py:class:`SecretInteger` leaks information.\n",
                  "int\n    The value of the secret integer.")
TAVRIX_VALUE_DOCS(Integer, Integer, "encode a public variable value as an integer.", "int", NO_EXTRA,
                  "int\n    The value of the public integer.")
TAVRIX_VALUE_DOCS(SecretUnsignedInteger, SecretUnsignedInteger, "encode a secret as an unsigned integer.", "int",
                  UNSIGNED_RAISES
                  "\n.. warning::\n\n    Providing zero as :py:class:`SecretUnsignedInteger` leaks information.\n",
                  "int\n    The value of the secret unsigned integer.")
TAVRIX_VALUE_DOCS(UnsignedInteger, UnsignedInteger, "encode a public variable value as an unsigned integer.", "int",
                  UNSIGNED_RAISES, "int\n    The value of the public unsigned integer.")
TAVRIX_VALUE_DOCS(SecretBlob, SecretBlob, "encode a secret as a blob.", "bytearray",
                  "\nRaises\n------\nTypeError: argument 'value' when a non-bytearray object is provided\n",
                  "int\n    The value of the secret blob.")

#undef TAVRIX_VALUE_DOCS
#undef NO_EXTRA
#undef UNSIGNED_RAISES

// ---- Array

PyObject* array_type_object = nullptr;

// Builds the payload completely before wrapping it, so a bad element leaves no partly filled Array
// behind. Conversion stops at the first element that from_value_object refuses.
OwnedRef construct_array(PyObject* type, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("Array", args, kwargs, {"value"});
  if (!a) return {};
  PyObject* sequence = (*a)[0];
  // Tuples are accepted as well as lists. Other iterables, such as generators or strings, are
  // refused.
  if (!PyList_Check(sequence) && !PyTuple_Check(sequence)) {
    raise_wrong_kind("value", "list", sequence);
    return {};
  }
  // The items are collected first, with a reference held on each, so they stay alive for the whole
  // conversion loop.
  auto items = iterate_items(sequence);
  if (!items) return {};
  std::vector<ClearValue> values;
  values.reserve(items->size());
  for (const OwnedRef& item : *items) {
    auto v = from_value_object(item.get());
    if (!v) return {};
    values.push_back(std::move(*v));
  }
  // Has to come before front() below, which is undefined on an empty vector. An empty array would
  // also have no element to take its type from.
  if (values.empty()) {
    PyErr_SetString(PyExc_ValueError, "empty arrays are not supported");
    return {};
  }
  // Braces evaluate their initializers from left to right, so the type is read from the first
  // element before the vector is moved away. With the order swapped, front() would be called on a
  // moved-from vector.
  ArrayPayload array{values.front().to_type(), std::move(values)};
  return wrap<ArrayPayload>(type, std::move(array));
}

PyObject* new_array(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct_array(reinterpret_cast<PyObject*>(type), args, kwargs); });
}

// Creates a new list on each read, so appending to the result does not change the Array or its
// length.
PyObject* array_value(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    const auto& values = payload<ArrayPayload>(self).values;
    OwnedRef list = OwnedRef::steal(PyList_New(0));
    if (!list) return {};
    for (const auto& v : values) {
      OwnedRef item = to_value_object(v);
      // PyList_Append takes its own reference, so item can release its one at the end of the pass.
      // If either step fails, the partly filled list is released by its OwnedRef.
      if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
  });
}

// Runs without guarded because it just reads a size and has no error to report.
Py_ssize_t array_length(PyObject* self) noexcept {
  return static_cast<Py_ssize_t>(payload<ArrayPayload>(self).values.size());
}

OwnedRef make_array_type() {
  // The null setter makes value read-only: assigning to it raises AttributeError. The table is
  // static for the same reason as in ScalarClass.
  static PyGetSetDef properties[] = {
      {"value", &array_value, nullptr,
       "Getter method for the `value` inside a\n:py:class:`Array` instance.\n\n"
       "Returns\n-------\nlist\n    List of secret encoded elements.\n\n"
       "Example\n-------\n\n.. code-block:: py3\n\n    print(array.value)\n",
       nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static const char* doc =
      "Array(value)\n--\n\n"
      "This is a :py:class:`Array` class used to\nencode a secret array of elements.\n\n"
      ":py:meth:`__len__` is implemented to allow getting the length of the array.\n\n"
      "Arguments\n---------\nvalue : list\n    List of secret encoded elements.\n\n"
      "Returns\n-------\nArray\n    Instance of the :py:class:`Array` class.\n\n"
      "Raises\n------\nValueError: invalid secret type\n\n"
      "Example\n-------\n\n.. code-block:: py3\n\n"
      "    import py_tavrix_client\n\n"
      "    a = py_tavrix_client.Array([py_tavrix_client.SecretInteger(1), py_tavrix_client.SecretInteger(2)])\n"
      "    print(len(a))\n\n"
      ".. code-block:: text\n\n    2\n";
  return builder_for<ArrayPayload>("builtins.Array", doc)
      .properties(properties)
      .constructor(&new_array)
      .slot(Py_sq_length, reinterpret_cast<void*>(&array_length))
      .build();
}

}  // namespace

// Bridges the public template to ScalarClass, which has internal linkage here and cannot be named
// from other source files.
template <LudraTypeKind K>
PyObject* scalar_type() {
  return ScalarClass<K>::type();
}
// These instantiations emit the functions that other source files link against. A new kind needs a
// line here, a Convert specialization and its doc strings.
template PyObject* scalar_type<LudraTypeKind::Boolean>();
template PyObject* scalar_type<LudraTypeKind::SecretBoolean>();
template PyObject* scalar_type<LudraTypeKind::Integer>();
template PyObject* scalar_type<LudraTypeKind::SecretInteger>();
template PyObject* scalar_type<LudraTypeKind::UnsignedInteger>();
template PyObject* scalar_type<LudraTypeKind::SecretUnsignedInteger>();
template PyObject* scalar_type<LudraTypeKind::SecretBlob>();

// Same scheme as the scalar classes, with the slot at file level because Array is not a template.
PyObject* array_type() { return singleton_type(array_type_object, &make_array_type); }

}  // namespace python_bindings
