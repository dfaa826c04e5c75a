#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "actask/errors.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/result.h"

// The two interfaces through which the library's generic loops take items from channels and put
// messages into actors, without knowing what is at the other end.
namespace actask::channel {

// A source of T awaited one item at a time; nothing means no item will come any more.
template <class Rx, class T>
concept Receiver = requires(Rx& rx) {
  { rx.recv() } -> std::same_as<platform::Awaitable<std::optional<T>>>;
};

// A destination for messages M.
template <class Tx, class M>
concept Sender = requires(Tx& tx, M message) {
  { tx.send(std::move(message)) } -> std::same_as<platform::Awaitable<platform::Result<void, SendError>>>;
};

// A destination that hands a refused message back, so a caller can offer it again without having
// kept a copy.
template <class Tx, class M>
concept ReturningSender = requires(Tx& tx, M message) {
  { tx.send_returning(std::move(message)) } -> std::same_as<platform::Awaitable<platform::Result<void, Refused<M>>>>;
};

}  // namespace actask::channel
