/*
 * Converts between Python objects and C++ values through the Python C API and builds the heap
 * types that expose C++ objects. Arguments travel in two steps: match_arguments sorts a call's
 * tuple and dict into one slot per parameter name, then the extract functions and int_to_mpz check
 * and convert single values. Failures are mostly reported the interpreter's way: an exception is
 * left pending and the result is false, null or empty, so a caller must return at once. The
 * calling thread has to hold the interpreter lock throughout.
 */
#include <cstring>
#include <stdexcept>
#include <string>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/big_int.h"
#include "python_bindings/heap_type.h"

namespace python_bindings {

namespace {

// The real type's own name, read without running Python code (a metaclass may define `__name__`).
std::string type_name_of(PyObject* value) {
  OwnedRef name = OwnedRef::steal(PyType_GetName(Py_TYPE(value)));
  if (!name) {
    // A failed name lookup must not replace the error being reported, so it is cleared and a
    // generic word is used.
    PyErr_Clear();
    return "object";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  // The text belongs to `name`, so it is copied into the returned string before that reference is
  // dropped.
  return text;
}

}  // namespace

// ---- barrier

PyObject* binding_fault_type() {
  // Created on first use and kept; if creation fails the pointer stays null, so the next call
  // tries again.
  static PyObject* type = nullptr;
  if (!type) {
    // Deriving from BaseException means that a plain `except Exception` in Python code does not
    // swallow it.
    type = PyErr_NewExceptionWithDoc("py_tavrix_client.BindingFault",
                                     "An internal fault of the module: a bug, not a failure of the operation.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_binding_fault(const char* what) {
  PyObject* type = binding_fault_type();
  if (!type) return;  // the failure to create it is the pending error
  std::string message = std::string("binding fault: ") + what;
  PyErr_SetString(type, message.c_str());
}

// ---- arguments

void raise_wrong_kind(const char* name, const char* expected, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %s", name, expected, type_name_of(value).c_str());
}

// Every name is required, and `out` needs at least as many entries as `names`. The pointers stored
// are borrowed from `args` and `kwargs`, so they must not be released and last only as long as
// those containers hold them.
bool match_arguments(const char* function, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                     std::span<PyObject*> out) {
  const Py_ssize_t positional = args ? PyTuple_Size(args) : 0;
  const auto count = static_cast<Py_ssize_t>(names.size());
  if (positional > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", function, count,
                 positional);
    return false;
  }
  for (Py_ssize_t i = 0; i < positional; ++i) out[i] = PyTuple_GetItem(args, i);
  // Null marks a parameter as not yet given; both the duplicate check and the final missing check
  // depend on it.
  for (Py_ssize_t i = positional; i < count; ++i) out[i] = nullptr;

  if (kwargs && PyDict_Size(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* key_text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, nullptr) : nullptr;
      if (!key_text) {
        // A string key with lone surrogates has already set an encoding error, which gives way to
        // the TypeError below.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
        return false;
      }
      Py_ssize_t index = -1;
      for (Py_ssize_t i = 0; i < count; ++i) {
        if (std::strcmp(names[i], key_text) == 0) index = i;
      }
      if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, key_text);
        return false;
      }
      // With names (a, b), a call f(1, a=2) ends here: the positional 1 already fills slot 0.
      if (out[index]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, key_text);
        return false;
      }
      out[index] = value;
    }
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[i]);
      return false;
    }
  }
  return true;
}

std::optional<std::string> extract_str(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    raise_wrong_kind(name, "str", value);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) return std::nullopt;  // lone surrogates: the interpreter's UnicodeEncodeError stands
  // Passing the size keeps embedded NUL characters, which would otherwise cut the string short.
  return std::string(text, static_cast<std::size_t>(size));
}

std::optional<std::uint32_t> extract_u32(PyObject* value, const char* name) {
  if (!PyIndex_Check(value)) {
    raise_wrong_kind(name, "int", value);
    return std::nullopt;
  }
  // Accepts objects that define `__index__` as well as ints; that method may run Python code and
  // raise.
  OwnedRef index = OwnedRef::steal(PyNumber_Index(value));
  if (!index) return std::nullopt;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is also a legitimate value, so only a pending exception marks failure; a real -1 goes on to
  // the negative check.
  if (v == -1 && PyErr_Occurred()) return std::nullopt;
  if (overflow < 0 || (overflow == 0 && v < 0)) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': can't convert negative int to unsigned", name);
    return std::nullopt;
  }
  // 4294967296 fits a long long and is caught by the comparison, while 2**70 does not fit and is
  // caught by the overflow flag.
  if (overflow > 0 || v > 0xFFFFFFFFLL) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too big to convert to a 32-bit unsigned integer", name);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Takes a set or frozenset; the result follows the set's iteration order, which is not sorted.
std::optional<std::vector<std::string>> extract_str_set(PyObject* value, const char* name) {
  if (!PyAnySet_Check(value)) {
    raise_wrong_kind(name, "set of str", value);
    return std::nullopt;
  }
  std::vector<std::string> out;
  OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(value));
  if (!iterator) return std::nullopt;
  while (OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(item.get())) {
      raise_wrong_kind(name, "set of str", value);
      return std::nullopt;
    }
    auto text = extract_str(item.get(), name);
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  // PyIter_Next returns null both at the end and on an error, so the two are told apart here.
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

OwnedRef dict_items(PyObject* dict) { return OwnedRef::steal(PyDict_Items(dict)); }

std::optional<std::vector<OwnedRef>> iterate_items(PyObject* iterable, std::size_t max_items) {
  OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(iterable));
  if (!iterator) return std::nullopt;
  std::vector<OwnedRef> out;
  // Reads up to one item beyond the limit, so a caller can detect excess without draining an
  // endless iterable: with max_items 2, five items yield three.
  while (out.size() <= max_items) {
    OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()));
    if (!item) break;
    out.push_back(std::move(item));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

// ---- heap types

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

// Looks at the real type, not `__class__`, so no Python code runs; subclasses match and a null
// `type` gives false.
bool is_of_type(PyObject* value, PyObject* type) noexcept {
  return type != nullptr && PyType_Check(type) &&
         PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(type)) != 0;
}

void free_instance(PyObject* self) noexcept {
  // The type is read before the memory is freed, and its reference dropped last, because each
  // instance of a heap type owns a reference to its type. No C++ destructor runs here.
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

HeapTypeBuilder::HeapTypeBuilder(std::string name, const char* doc, int basic_size)
    : name_(std::move(name)), basic_size_(basic_size) {
  slots_.push_back({Py_tp_doc, const_cast<char*>(doc)});
}

HeapTypeBuilder& HeapTypeBuilder::methods(PyMethodDef* table) { return slot(Py_tp_methods, table); }
HeapTypeBuilder& HeapTypeBuilder::properties(PyGetSetDef* table) { return slot(Py_tp_getset, table); }

HeapTypeBuilder& HeapTypeBuilder::slot(int id, void* function) {
  if (id == Py_tp_new) has_new_ = true;
  for (auto& s : slots_) {
    if (s.slot == id) {
      s.pfunc = function;  // one entry per slot: the last given wins
      return *this;
    }
  }
  slots_.push_back({id, function});
  return *this;
}

HeapTypeBuilder& HeapTypeBuilder::constructor(newfunc function) {
  return slot(Py_tp_new, reinterpret_cast<void*>(function));
}

// Works on a copy of the slots, so the builder itself stays unchanged. The default flags leave out
// subclassing from Python.
OwnedRef HeapTypeBuilder::build() {
  std::vector<PyType_Slot> slots = slots_;
  // Without this entry the type would inherit object's constructor, and Python code could create
  // instances whose C++ part was never set up.
  if (!has_new_) slots.push_back({Py_tp_new, reinterpret_cast<void*>(&no_constructor)});
  // The zero entry ends the list for PyType_FromSpec and must come last.
  slots.push_back({0, nullptr});
  PyType_Spec spec{name_.c_str(), basic_size_, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return OwnedRef::steal(PyType_FromSpec(&spec));
}

PyObject* singleton_type(PyObject*& slot, OwnedRef (*make)()) {
  // The slot takes over the strong reference and callers get a borrowed one. If `make` fails the
  // slot stays null and a later call tries again.
  if (!slot) slot = make().release();
  return slot;
}

// ---- big ints

std::optional<mpz_class> int_to_mpz(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) {
    raise_wrong_kind(name, "int", value);
    return std::nullopt;
  }
  // Hexadecimal is exempt from the interpreter's limit on digits in decimal conversions, so large
  // values pass.
  OwnedRef hex = OwnedRef::steal(PyNumber_ToBase(value, 16));
  if (!hex) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(hex.get(), &size);
  if (!text) return std::nullopt;
  std::string digits(text, static_cast<std::size_t>(size));
  const bool negative = !digits.empty() && digits.front() == '-';
  // -255 becomes "-0xff": skipping three characters leaves "ff", parsed as 255 and then negated.
  const std::size_t start = negative ? 3 : 2;  // past "-0x" or "0x"
  if (digits.size() <= start) throw std::logic_error("unexpected hexadecimal form of an int");
  mpz_class out(digits.substr(start), 16);
  if (negative) out = -out;
  return out;
}

OwnedRef mpz_to_int(const mpz_class& value) {
  // Negative values come out as a sign and digits without a prefix, such as "-ff", which
  // PyLong_FromString accepts in base 16.
  std::string hex = value.get_str(16);
  return OwnedRef::steal(PyLong_FromString(hex.c_str(), nullptr, 16));
}

}  // namespace python_bindings
