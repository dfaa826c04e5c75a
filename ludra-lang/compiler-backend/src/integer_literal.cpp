#include "compiler_backend/integer_literal.h"

#include <string>

namespace compiler_backend {

namespace {

// The part after any sign: not empty, no leading underscore, only digits and underscores.
std::optional<mpz_class> parse_digits(std::string_view text) {
  if (text.empty() || text.front() == '_') return std::nullopt;
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  return mpz_class(digits, 10);
}

// Drops a leading "+" unless another "+" follows it.
std::string_view drop_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+' && (text.size() < 2 || text[1] != '+')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<mpz_class> parse_signed_integer_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-' && (text.size() < 2 || text[1] != '+')) {
    negative = true;
    text.remove_prefix(1);
  }
  auto value = parse_digits(drop_plus(text));
  if (value && negative) *value = -*value;
  return value;
}

std::optional<mpz_class> parse_unsigned_integer_literal(std::string_view text) {
  return parse_digits(drop_plus(text));
}

std::optional<bool> parse_boolean_literal(std::string_view text) {
  // Only ASCII letters can lower-case into "true" or "false", so ASCII folding decides the same.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

}  // namespace compiler_backend
