#pragma once

#include <utility>

#include "python_bindings/python.h"

namespace python_bindings {

// A strong reference: released when the holder goes. Null stands for "a Python error is set".
class OwnedRef {
 public:
  OwnedRef() = default;
  // Takes over a new reference (what most API calls return); null stays null.
  static OwnedRef steal(PyObject* p) { return OwnedRef(p); }
  // Adds a reference to a borrowed pointer.
  static OwnedRef borrow(PyObject* p) {
    Py_XINCREF(p);
    return OwnedRef(p);
  }

  OwnedRef(const OwnedRef& o) : p_(o.p_) { Py_XINCREF(p_); }
  OwnedRef(OwnedRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  OwnedRef& operator=(OwnedRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~OwnedRef() { Py_XDECREF(p_); }

  [[nodiscard]] PyObject* get() const { return p_; }
  // Hands the reference to the caller, e.g. as a C entry point's result.
  [[nodiscard]] PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit OwnedRef(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace python_bindings
