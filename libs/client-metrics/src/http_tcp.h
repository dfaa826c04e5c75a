#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"

namespace client_metrics {

// Resolves `host` and connects `socket` to the first address that answers.
platform::Awaitable<platform::Result<void>> resolve_and_connect(boost::asio::ip::tcp::resolver& resolver,
                                                                boost::asio::ip::tcp::socket& socket, std::string host,
                                                                std::string port);

}  // namespace client_metrics
