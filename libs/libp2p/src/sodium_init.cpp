/*
 * Initialises libsodium on the first call; the function-local static makes concurrent callers
 * wait.
 */
#include "sodium_init.h"

#include <sodium.h>

#include <cstdlib>

namespace libp2p::detail {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

}  // namespace libp2p::detail
