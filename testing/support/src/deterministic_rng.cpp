/*
 * Expands one 64-bit seed into four state words, then derives numbers and bytes from that state,
 * so equal seeds and equal call sequences give equal output.
 */
#include "testing/deterministic_rng.h"

namespace testing::support {

namespace {
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
// k must be from 1 to 63, as k = 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

DeterministicRng::DeterministicRng(std::uint64_t seed) {
  for (auto& s : s_) s = splitmix64(seed);
}

std::uint64_t DeterministicRng::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Bytes leave each word lowest first, and the unused rest is dropped: 37 bytes take five words and
// discard three bytes.
void DeterministicRng::fill_bytes(std::span<std::uint8_t> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    std::uint64_t word = next_u64();
    for (int b = 0; b < 8 && i < out.size(); ++b, ++i, word >>= 8) out[i] = static_cast<std::uint8_t>(word);
  }
}

}  // namespace testing::support
