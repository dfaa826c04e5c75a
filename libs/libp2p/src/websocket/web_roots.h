#pragma once

#include <cstddef>
#include <string_view>

namespace libp2p::websocket::detail {

// The PEM certificates of the web roots that the TLS client trusts, built into the library.
std::string_view web_roots_pem();
std::size_t web_roots_count();

}  // namespace libp2p::websocket::detail
