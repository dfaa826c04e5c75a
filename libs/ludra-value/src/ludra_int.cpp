/*
 * Parses decimal text into big integers and keeps negative numbers out of the unsigned type.
 */
#include "ludra_value/ludra_int.h"

namespace ludra_value {

std::optional<mpz_class> parse_decimal(std::string_view text, bool allow_sign) {
  std::string_view digits = text;
  bool negative = false;
  if (allow_sign && !digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // Tested after the sign is removed, so a lone "-" is refused as well as empty text.
  if (digits.empty()) return std::nullopt;
  // The mpz_class constructor throws on malformed text, so each character is checked first; a
  // leading "+" fails here.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  mpz_class value(std::string(digits), 10);
  if (negative) value = -value;
  return value;
}

std::optional<LudraUint> LudraUint::from_mpz(mpz_class v) {
  if (sgn(v) < 0) return std::nullopt;
  LudraUint out;
  out.value_ = std::move(v);
  return out;
}

}  // namespace ludra_value
