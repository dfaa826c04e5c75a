#pragma once

#include <expected>

namespace platform {

class Error;

// Errors are values: every fallible function returns a Result.
template <class T, class E = Error>
using Result = std::expected<T, E>;

template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace platform
