/*
 * Converts between bytes and base-58 text by long arithmetic, so the time grows with the square of
 * the input length. Both directions keep the number least significant digit first, multiply it by
 * the source base, add the next input digit, and write the result out reversed. Leading zero bytes
 * and leading '1' characters map one to one and stay outside the arithmetic, since a number cannot
 * carry them.
 */
#include "platform/base58.h"

#include <array>

namespace platform::base58 {

namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 128> make_digits() {
  std::array<std::int8_t, 128> digits{};
  for (auto& d : digits) d = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return digits;
}
constexpr auto kDigits = make_digits();

}  // namespace

std::string_view to_string(DecodeError e) {
  switch (e) {
    case DecodeError::InvalidCharacter: return "Invalid character found";
    case DecodeError::InvalidLength: return "Invalid length";
  }
  return "Invalid length";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits of the rest, least significant first.
  std::vector<std::uint8_t> digits;
  // A byte needs about 1.366 base-58 digits, so 138/100 is enough room: 32 bytes reserve 45 digits
  // and need at most 44.
  digits.reserve((bytes.size() - zeros) * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    // Multiplies the number by 256 and adds the byte: {1, 0} leaves the digits 24, 4 and comes out
    // as "5R".
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  out.reserve(zeros + digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, std::size_t max_bytes) {
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  // Big number N, bytes least significant first, never longer than max_bytes.
  std::vector<std::uint8_t> value;
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The range test comes first because the table has only 128 entries.
    if (c >= 128 || kDigits[c] < 0) return fail(DecodeError::InvalidCharacter);
    unsigned carry = static_cast<unsigned>(kDigits[c]);
    for (auto& b : value) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      // Checked before each growth, so overlong text stops early instead of costing quadratic
      // time.
      if (value.size() >= max_bytes) return fail(DecodeError::InvalidLength);
      value.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  // Leading zeros count too: two '1's and 31 value bytes exceed a bound of 32.
  if (zeros + value.size() > max_bytes) return fail(DecodeError::InvalidLength);
  std::vector<std::uint8_t> out(zeros, 0);
  out.insert(out.end(), value.rbegin(), value.rend());
  return out;
}

}  // namespace platform::base58
