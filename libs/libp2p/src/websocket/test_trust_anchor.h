#pragma once

#include <cstdint>
#include <span>

// For tests only, and deliberately not under include/: no public interface reaches it.
namespace libp2p::websocket::detail {

// Trusts one more root (DER) in the TLS client contexts made after the call, beside the web roots.
void add_test_trust_anchor(std::span<const std::uint8_t> der_certificate);
// Forgets the roots added above.
void clear_test_trust_anchors();

}  // namespace libp2p::websocket::detail
