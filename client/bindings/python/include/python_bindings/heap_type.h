#pragma once

// Heap types for the module's classes. Each Python object holds its C++ payload by pointer; the
// payload is built before the object exists, so a Python object never holds a null payload.
// Classes get our `tp_new`, since without one a heap type inherits object's and `X()` would make
// an object with nothing in it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python_bindings/owned_ref.h"

namespace python_bindings {

template <class T>
struct Instance {
  PyObject_HEAD
  T* value;
};

// Refuses construction from Python: "No constructor defined".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// Whether the object's real type is `type` or a subtype of it; runs no Python code.
bool is_of_type(PyObject* value, PyObject* type) noexcept;

// Frees an object of a heap type and drops its reference on the type.
void free_instance(PyObject* self) noexcept;

template <class T>
void dealloc_instance(PyObject* self) noexcept {
  delete reinterpret_cast<Instance<T>*>(self)->value;
  free_instance(self);
}

// Collects the parts of one class and creates its type object. The method and property tables
// must outlive the type: pass static arrays ending in a zeroed entry.
class HeapTypeBuilder {
 public:
  // `name` as given to the interpreter ("builtins.UserKey").
  HeapTypeBuilder(std::string name, const char* doc, int basic_size);

  HeapTypeBuilder& methods(PyMethodDef* table);
  HeapTypeBuilder& properties(PyGetSetDef* table);
  // A slot given again replaces the earlier function (a class's own `Py_tp_dealloc`, say).
  HeapTypeBuilder& slot(int id, void* function);
  // Replaces the refusing constructor.
  HeapTypeBuilder& constructor(newfunc function);

  // A new reference to the type, or null with a Python error set.
  OwnedRef build();

 private:
  std::string name_;
  int basic_size_;
  std::vector<PyType_Slot> slots_;
  bool has_new_ = false;
};

template <class T>
HeapTypeBuilder builder_for(std::string name, const char* doc) {
  HeapTypeBuilder b(std::move(name), doc, static_cast<int>(sizeof(Instance<T>)));
  b.slot(Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<T>));
  return b;
}

// Wraps `value` in a new object of `type`, whose layout must be Instance<T>.
template <class T>
OwnedRef wrap(PyObject* type, T value) {
  auto payload = std::make_unique<T>(std::move(value));
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  OwnedRef object = OwnedRef::steal(alloc(reinterpret_cast<PyTypeObject*>(type), 0));
  if (!object) return object;
  reinterpret_cast<Instance<T>*>(object.get())->value = payload.release();
  return object;
}

// The payload of an object known to be of a class holding T.
template <class T>
T& payload(PyObject* self) {
  return *reinterpret_cast<Instance<T>*>(self)->value;
}

// The payload when `value`'s own type is `type` (or derives from it), else null (no error set).
// The type is read from the object itself, never through `isinstance`, which honours a
// `__class__` that any object may claim and would have us read a foreign layout as T.
template <class T>
T* payload_if(PyObject* value, PyObject* type) {
  if (!is_of_type(value, type)) return nullptr;
  return reinterpret_cast<Instance<T>*>(value)->value;
}

// A process-wide type object made on first request by `make`; later requests get the same one.
// Returns a borrowed pointer (the type is immortal), or null with a Python error set.
PyObject* singleton_type(PyObject*& slot, OwnedRef (*make)());

}  // namespace python_bindings
