#include "platform/in_span.h"

namespace platform {

namespace {

// An executor that makes a span current on the thread for every piece of work it runs, so that a
// coroutine on it has the span current each time it resumes and not while it is suspended.
class SpanExecutorBase {
 public:
  SpanExecutorBase(Executor inner, tracing::SpanRef span) : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      tracing::SpanGuard guard(span);
      std::move(f)();
    });
  }

  friend bool operator==(const SpanExecutorBase& a, const SpanExecutorBase& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutorBase& a, const SpanExecutorBase& b) noexcept { return !(a == b); }

  template <class Property>
    requires asio::can_query<const Executor&, Property>::value
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <class Property>
    requires asio::can_require<const Executor&, Property>::value
  SpanExecutorBase require(const Property& p) const {
    return SpanExecutorBase(asio::require(inner_, p), span_);
  }

  template <class Property>
    requires asio::can_prefer<const Executor&, Property>::value
  SpanExecutorBase prefer(const Property& p) const {
    return SpanExecutorBase(asio::prefer(inner_, p), span_);
  }

 private:
  Executor inner_;
  tracing::SpanRef span_;
};

class SpanExecutor : public detail::SharedExecutor<SpanExecutorBase> {
 public:
  SpanExecutor(Executor inner, tracing::SpanRef span)
      : detail::SharedExecutor<SpanExecutorBase>(SpanExecutorBase(std::move(inner), std::move(span))) {}
};

}  // namespace

Awaitable<void> in_span(tracing::SpanRef span, Awaitable<void> body) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::co_spawn(
      SpanExecutor(ex, std::move(span)), [&body]() -> Awaitable<void> { co_await std::move(body); },
      asio::use_awaitable);
  // The completion may have resumed us inline inside the span; hop off it.
  co_await asio::post(ex, asio::use_awaitable);
}

}  // namespace platform
