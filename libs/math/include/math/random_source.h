#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace math {

// Anything that fills a buffer with random bytes: the OS-seeded generator below in production,
// a seeded deterministic one in tests.
template <class G>
concept RandomGenerator = requires(G& g, std::span<std::uint8_t> out) { g.fill_bytes(out); };

// A borrowed, type-erased generator: arithmetic takes this so that generic code need not be
// templated on the generator and test helpers need not derive from anything.
class RngRef {
 public:
  template <RandomGenerator G>
    requires(!std::same_as<std::remove_cvref_t<G>, RngRef>)
  RngRef(G& generator)  // NOLINT: implicit on purpose
      : object_(std::addressof(generator)),
        fill_([](void* object, std::span<std::uint8_t> out) { static_cast<G*>(object)->fill_bytes(out); }) {}

  void fill_bytes(std::span<std::uint8_t> out) const { fill_(object_, out); }

 private:
  void* object_;
  void (*fill_)(void*, std::span<std::uint8_t>);
};

// Cryptographically secure generator seeded by the operating system (libsodium): a ChaCha20
// key stream with fast key erasure, so that a share draw costs no system call. Each refill
// replaces the key with fresh stream bytes and wipes what has been handed out. A forked child
// would otherwise continue its parent's stream, so the first draw after a fork reseeds from the
// operating system and drops the buffered bytes.
class OsRng {
 public:
  OsRng();
  ~OsRng();
  OsRng(const OsRng&) = delete;
  OsRng& operator=(const OsRng&) = delete;
  void fill_bytes(std::span<std::uint8_t> out);

 private:
  void refill();
  void reseed();

  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kBufferBytes = 768;
  std::uint8_t key_[kKeyBytes];
  std::uint8_t buffer_[kBufferBytes];
  std::size_t used_ = kBufferBytes;
  std::uint64_t fork_generation_ = 0;
};

// The calling thread's OS-seeded generator.
OsRng& thread_rng();

}  // namespace math
