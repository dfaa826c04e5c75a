#pragma once

#include <memory>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "platform/asio.h"

namespace platform::detail {

// Holds an executor too large for any_io_executor's inline storage behind a shared_ptr. Without
// it any_io_executor keeps such executors in its own reference-counted box, whose release relies
// on a standalone fence that ThreadSanitizer cannot see; shared_ptr's counting it does see.
template <class Inner>
class SharedExecutor {
 public:
  explicit SharedExecutor(Inner inner) : inner_(std::make_shared<const Inner>(std::move(inner))) {}

  template <class F>
  void execute(F&& f) const {
    inner_->execute(std::forward<F>(f));
  }

  [[nodiscard]] const Inner& inner() const { return *inner_; }

  friend bool operator==(const SharedExecutor& a, const SharedExecutor& b) noexcept {
    return a.inner_ == b.inner_ || *a.inner_ == *b.inner_;
  }
  friend bool operator!=(const SharedExecutor& a, const SharedExecutor& b) noexcept { return !(a == b); }

  template <class Property>
    requires asio::can_query<const Inner&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(*inner_, p);
  }

  template <class Property>
    requires asio::can_require<const Inner&, Property>::value
  auto require(const Property& p) const {
    return SharedExecutor<std::decay_t<decltype(asio::require(*inner_, p))>>(asio::require(*inner_, p));
  }

  template <class Property>
    requires asio::can_prefer<const Inner&, Property>::value
  auto prefer(const Property& p) const {
    return SharedExecutor<std::decay_t<decltype(asio::prefer(*inner_, p))>>(asio::prefer(*inner_, p));
  }

 private:
  std::shared_ptr<const Inner> inner_;
};

}  // namespace platform::detail
