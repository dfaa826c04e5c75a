#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/result.h"

namespace platform {

namespace detail {
// Outside the class so that the member `to_string` does not hide the one found by argument lookup.
template <class E>
std::string display_text(const E& error) {
  if constexpr (requires { to_string(error); }) {
    return std::string(to_string(error));
  } else {
    return std::string(error.to_string());
  }
}
}  // namespace detail

// The free-form error: a message with a chain of context texts put in front of it by callers.
// Its display is the outermost text; the whole chain is available on request.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps any error type that has a display text (`to_string(e)` found by ADL, or `e.to_string()`).
  template <class E>
  static Error from(const E& error) {
    return Error(detail::display_text(error));
  }

  // Puts a context text in front; the context becomes the display text.
  Error context(std::string text) && {
    chain_.push_back(std::move(text));
    return std::move(*this);
  }
  Error context(std::string text) const& {
    Error copy = *this;
    copy.chain_.push_back(std::move(text));
    return copy;
  }

  // The outermost text.
  [[nodiscard]] const std::string& to_string() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // Every text, outermost first, joined by ": ".
  [[nodiscard]] std::string to_string_chain() const;
  // Every text, outermost first.
  [[nodiscard]] std::vector<std::string> chain() const { return {chain_.rbegin(), chain_.rend()}; }
  // The innermost text (the original cause).
  [[nodiscard]] const std::string& root_cause() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;  // innermost first
};

inline const std::string& to_string(const Error& e) { return e.to_string(); }

// Adds a context text to the error of a failed result.
template <class T>
Result<T> with_context(Result<T> result, std::string text) {
  if (!result) return fail(std::move(result.error()).context(std::move(text)));
  return result;
}

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
