/*
 * Draws a random field element from one generator byte and lists the first n byte values, counting
 * from zero.
 */
#include "math/gf256.h"

#include <span>

namespace math {

GF256 GF256::gen_random_with_rng(RngRef rng) {
  std::uint8_t byte = 0;
  rng.fill_bytes(std::span<std::uint8_t>(&byte, 1));
  return GF256(byte);
}

GF256 GF256::gen_random() { return gen_random_with_rng(thread_rng()); }

platform::Result<std::vector<std::uint8_t>, TooManyElements> BinaryExtField::inner_elements(std::uint32_t n) {
  // Tested before the vector is sized, so a huge n allocates nothing; n = 255 yields 0 to 254.
  if (n > 255) return platform::fail(TooManyElements{});
  std::vector<std::uint8_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

}  // namespace math
