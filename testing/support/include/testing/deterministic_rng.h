#pragma once

#include <cstdint>
#include <span>

namespace testing::support {

// A seeded, reproducible generator for tests (xoshiro256**, seeded through splitmix64).
// Not cryptographic: tests only. Satisfies the arithmetic's generator interface (`fill_bytes`).
class DeterministicRng {
 public:
  explicit DeterministicRng(std::uint64_t seed);

  std::uint64_t next_u64();
  void fill_bytes(std::span<std::uint8_t> out);

  // Also a standard uniform random bit generator (for std::shuffle and distributions).
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() { return next_u64(); }

 private:
  std::uint64_t s_[4];
};

}  // namespace testing::support
