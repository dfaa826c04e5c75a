#pragma once

// An acceptor stands for one manager actor: it takes the inbound messages that are the manager's,
// converted to the manager's own type, and puts them into the manager's queue without waiting.

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "actask/caller_location.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/result.h"

namespace vzk_runtime::manager {

template <class M>
class AcceptError {
 public:
  struct NotMatched {
    M message;
  };
  struct ForwardFailed {
    std::string text;
  };

  static AcceptError not_matched(M message) { return AcceptError(NotMatched{std::move(message)}); }
  static AcceptError forward_failed(std::string text) { return AcceptError(ForwardFailed{std::move(text)}); }

  [[nodiscard]] NotMatched* as_not_matched() { return std::get_if<NotMatched>(&value_); }
  [[nodiscard]] const ForwardFailed* as_forward_failed() const { return std::get_if<ForwardFailed>(&value_); }

  [[nodiscard]] std::string to_string() const {
    if (const auto* f = as_forward_failed()) return "error forwarding message: " + f->text;
    return "message could not be matched";
  }

 private:
  explicit AcceptError(std::variant<NotMatched, ForwardFailed> v) : value_(std::move(v)) {}
  std::variant<NotMatched, ForwardFailed> value_;
};

template <class M>
std::string to_string(const AcceptError<M>& e) {
  return e.to_string();
}

template <class M>
class Acceptor {
 public:
  virtual ~Acceptor() = default;
  // Success once the message was taken and queued; NotMatched hands it back untouched.
  virtual platform::Awaitable<platform::Result<void, AcceptError<M>>> accept(M message) = 0;
};

// What a matcher gives: the manager's message (taken) or the offered one back (not taken).
template <class Taken, class Offered>
using Matched = std::variant<Taken, Offered>;

// Feeds the manager actor A. `F` maps an offered M to Matched<manager message, M>.
template <class A, class M, class F>
class ManagerAcceptor final : public Acceptor<M> {
 public:
  using Taken = std::variant_alternative_t<0, std::invoke_result_t<F&, M>>;

  ManagerAcceptor(actask::TaskSender<A> sender, F matcher) : sender_(std::move(sender)), matcher_(std::move(matcher)) {}

  platform::Awaitable<platform::Result<void, AcceptError<M>>> accept(M message) override {
    auto matched = matcher_(std::move(message));
    if (matched.index() == 1) co_return platform::fail(AcceptError<M>::not_matched(std::get<1>(std::move(matched))));
    platform::Result<void, actask::SendError> sent;
    {
      // One producer end for all offers, so the manager's queue bound holds.
      std::lock_guard lock(mutex_);
      sent = sender_.envelope_sender().send(std::get<0>(std::move(matched)), actask::CallerLocation::current());
    }
    if (!sent) co_return platform::fail(AcceptError<M>::forward_failed(sent.error().to_string()));
    co_return platform::Result<void, AcceptError<M>>{};
  }

 private:
  std::mutex mutex_;
  actask::TaskSender<A> sender_;
  F matcher_;
};

template <class M, class A, class F>
std::shared_ptr<Acceptor<M>> make_manager_acceptor(actask::TaskSender<A> sender, F matcher) {
  return std::make_shared<ManagerAcceptor<A, M, F>>(std::move(sender), std::move(matcher));
}

}  // namespace vzk_runtime::manager
