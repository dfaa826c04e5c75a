#include "math/random_source.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <sodium.h>

namespace math {

namespace {

// Bumped in the child of every fork; a generator whose generation differs was copied from the
// parent's memory and must not hand out another byte of that stream.
std::atomic<std::uint64_t> g_fork_generation{0};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t fork_generation() {
  // Registered once, before any generator exists; the handler only bumps an atomic, which is safe
  // in a child that may hold no other lock.
  static const bool registered = [] {
    if (pthread_atfork(nullptr, nullptr, &on_fork_child) != 0) std::abort();
    return true;
  }();
  (void)registered;
  return g_fork_generation.load(std::memory_order_relaxed);
}

}  // namespace

OsRng::OsRng() {
  // sodium_init is idempotent and thread-safe; a failure means no usable entropy source.
  if (sodium_init() < 0) std::abort();
  reseed();
}

void OsRng::reseed() {
  fork_generation_ = fork_generation();
  randombytes_buf(key_, kKeyBytes);
  sodium_memzero(buffer_, kBufferBytes);
  used_ = kBufferBytes;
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
  if (g_fork_generation.load(std::memory_order_relaxed) != fork_generation_) reseed();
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
