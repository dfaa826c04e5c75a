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

 private:
  std::uint64_t s_[4];
};

}  // namespace testing::support
