#pragma once

namespace libp2p::detail {
// libsodium must be initialised once before use; aborts if it cannot be.
void ensure_sodium();
}  // namespace libp2p::detail
