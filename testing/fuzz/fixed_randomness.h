#pragma once

// Makes libsodium's randomness fixed for the whole program, for targets that need a run's keys
// and payloads to be the same in every run (so that seeds stay valid): every draw starts the same
// stream over again, so equal-sized draws give equal bytes. Returns whether libsodium is ready.

#include <sodium.h>

#include <cstddef>
#include <cstdint>

namespace tavrix_fuzz {

namespace fixed_randomness_detail {
inline void bytes(void* out, std::size_t size) {
  static const unsigned char key[crypto_stream_chacha20_KEYBYTES] = {42};
  static const unsigned char nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  crypto_stream_chacha20(static_cast<unsigned char*>(out), size, nonce, key);
}
inline std::uint32_t random() {
  std::uint32_t v = 0;
  bytes(&v, sizeof v);
  return v;
}
inline std::uint32_t uniform(std::uint32_t upper) { return upper < 2 ? 0 : random() % upper; }
inline const char* name() { return "fuzz-fixed"; }
}  // namespace fixed_randomness_detail

inline bool install_fixed_randomness() {
  static randombytes_implementation implementation = {
      .implementation_name = fixed_randomness_detail::name,
      .random = fixed_randomness_detail::random,
      .stir = nullptr,
      .uniform = fixed_randomness_detail::uniform,
      .buf = fixed_randomness_detail::bytes,
      .close = nullptr,
  };
  static const bool ready = [] {
    randombytes_set_implementation(&implementation);
    return sodium_init() >= 0;
  }();
  return ready;
}

}  // namespace tavrix_fuzz
