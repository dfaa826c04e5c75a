#include "math/random_source.h"

#include <algorithm>
#include <cstdlib>

#include <sodium.h>

namespace math {

OsRng::OsRng() {
  // sodium_init is idempotent and thread-safe; a failure means no usable entropy source.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(key_, kKeyBytes);
}

OsRng::~OsRng() {
  sodium_memzero(key_, kKeyBytes);
  sodium_memzero(buffer_, kBufferBytes);
}

void OsRng::refill() {
  static constexpr std::uint8_t kNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
  std::uint8_t block[kKeyBytes + kBufferBytes];
  crypto_stream_chacha20_ietf(block, sizeof block, kNonce, key_);
  std::copy_n(block, kKeyBytes, key_);
  std::copy_n(block + kKeyBytes, kBufferBytes, buffer_);
  sodium_memzero(block, sizeof block);
  used_ = 0;
}

void OsRng::fill_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (used_ == kBufferBytes) refill();
    const std::size_t n = std::min(out.size() - done, kBufferBytes - used_);
    std::copy_n(buffer_ + used_, n, out.data() + done);
    // Handed-out bytes are wiped; the buffer outlives the call, so the stores are not elided.
    std::fill_n(buffer_ + used_, n, std::uint8_t{0});
    used_ += n;
    done += n;
  }
}

OsRng& thread_rng() {
  thread_local OsRng rng;
  return rng;
}

}  // namespace math
