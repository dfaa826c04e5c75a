#pragma once

// The async runtime's vocabulary: every waiting operation of the runtime layer is an Asio
// awaitable on the task's own executor.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

template <class T = void>
using Awaitable = asio::awaitable<T>;

}  // namespace platform
