#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/asio.h"
#include "platform/detail/shared_executor.h"
#include "platform/tracing.h"

namespace platform {

namespace detail {
// Awaits `body` and keeps what it gives in `*out`.
template <class T>
Awaitable<void> keep_result(Awaitable<T> body, std::optional<T>* out) {
  out->emplace(co_await std::move(body));
}
}  // namespace detail

// Runs `body` to its end with `span` current whenever it runs (entered on each resumption, left on
// each suspension). Cancellation of the caller reaches `body`. The run itself does not depend on
// what `body` gives, so it is compiled once, in the library (src/in_span.cpp), on an executor that
// makes the span current on the thread for every piece of work it runs.
Awaitable<void> in_span(tracing::SpanRef span, Awaitable<void> body);

template <class T>
  requires(!std::is_void_v<T>)
Awaitable<T> in_span(tracing::SpanRef span, Awaitable<T> body) {
  std::optional<T> out;
  co_await in_span(std::move(span), detail::keep_result(std::move(body), &out));
  co_return std::move(*out);
}

}  // namespace platform
