#pragma once

// Every C entry point of the module runs behind this barrier: a C++ exception must never unwind
// into the interpreter. It becomes `BindingFault`, derived from BaseException so that the usual
// `except Exception` of a Python program does not swallow what is a bug of ours.

#include <exception>

#include "python_bindings/owned_ref.h"

namespace python_bindings {

// Sets the pending Python exception to BindingFault("binding fault: <what>").
void raise_binding_fault(const char* what);

// The BindingFault class, created on first use; null with an exception set if that fails.
PyObject* binding_fault_type();

template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    OwnedRef result = body();
    return result.release();
  } catch (const std::exception& e) {
    raise_binding_fault(e.what());
  } catch (...) {
    raise_binding_fault("unknown exception");
  }
  return nullptr;
}

// Entry points in the shapes of PyMethodDef and the type slots, each wrapping a body that returns
// an OwnedRef (null when a Python error is set).
template <OwnedRef (*F)(PyObject*)>
PyObject* entry_noargs(PyObject* self, PyObject*) noexcept {
  return guarded([&] { return F(self); });
}

template <OwnedRef (*F)(PyObject*, PyObject*, PyObject*)>
PyObject* entry_kw(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return F(self, args, kwargs); });
}

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace python_bindings
