#include "math/random_source.h"

#include <cstdlib>

#include <sodium.h>

namespace math {

OsRng::OsRng() {
  // sodium_init is idempotent and thread-safe; a failure means no usable entropy source.
  if (sodium_init() < 0) std::abort();
}

void OsRng::fill_bytes(std::span<std::uint8_t> out) { randombytes_buf(out.data(), out.size()); }

OsRng& thread_rng() {
  thread_local OsRng rng;
  return rng;
}

}  // namespace math
