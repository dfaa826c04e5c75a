#pragma once

// How the client's operations put their request to the dealer manager; included by the sources
// that define them.

#include <utility>

#include "client/client.h"
#include "client/errors.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/requests.h"

namespace client {

template <class Request>
platform::Awaitable<typename Request::Response> TavrixClient::send_and_receive(Request request) const {
  using Error = typename Request::Response::error_type;
  auto asked = dealer::request(dealer_manager_, std::move(request));
  auto answered = co_await std::move(asked);
  if (!answered) co_return platform::fail(unexpected_error<Error>(answered.error().to_string()));
  co_return std::move(*answered);
}

}  // namespace client
