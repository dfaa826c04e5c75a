/*
 * Gives one name to an owning, move-only holder of a callable: the standard type where the library
 * has it, else a type-erased fallback. The fallback stores the callable in a heap-allocated Model
 * and reaches it through a virtual call.
 */
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

#if defined(__cpp_lib_move_only_function)
template <class Signature>
using MoveOnlyFunction = std::move_only_function<Signature>;
#else
// Standard libraries without std::move_only_function (libc++ 16): the subset we use, a
// non-const call of a move-only callable.
template <class Signature>
class MoveOnlyFunction;

template <class R, class... Args>
class MoveOnlyFunction<R(Args...)> {
 public:
  MoveOnlyFunction() = default;
  MoveOnlyFunction(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Excluding MoveOnlyFunction itself lets a move take over impl_ rather than wrap one holder in
  // another.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> && std::is_invocable_r_v<R, F&, Args...>)
  MoveOnlyFunction(F&& f)  // NOLINT(google-explicit-constructor)
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
  // The holder must not be empty: impl_ is used unchecked.
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : fn(std::forward<G>(g)) {}
    R call(Args... args) override { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
  };
  // Null when empty or moved from; sole ownership lets F be non-copyable.
  std::unique_ptr<Concept> impl_;
};
#endif

}  // namespace platform
