#pragma once

// A value held in its own allocation: keeps a large case of an enum from enlarging every other case.
// Copies are deep; the wire form is the value's own.

#include <memory>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

template <class T>
class Box {
 public:
  Box() : value_(std::make_unique<T>()) {}
  explicit Box(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  // A moved-from box is empty and may only be assigned to or destroyed.
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  // False only for a moved-from box.
  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

template <encoding::WireWriter W, class T>
void encode(W& w, const Box<T>& box) {
  w.put(*box);
}
template <encoding::WireReader R, class T>
platform::Result<void, encoding::DecodeError> decode(R& r, Box<T>& out) {
  if (auto ok = encoding::detail::charge(r, encoding::detail::heap_bytes(sizeof(T))); !ok) return ok;
  if (!out.has_value()) out = Box<T>();
  return r.get(*out);
}

}  // namespace vzk_runtime
