#pragma once

#include <optional>
#include <string_view>

#include <gmpxx.h>

namespace compiler_backend {

// Decimal integer texts of program literals: an optional single sign ("-" only for signed), one
// digit, then any mix of digits and underscores (underscores are skipped). No range applies.
std::optional<mpz_class> parse_signed_integer_literal(std::string_view text);
std::optional<mpz_class> parse_unsigned_integer_literal(std::string_view text);

// "true" or "false" in any letter case.
std::optional<bool> parse_boolean_literal(std::string_view text);

}  // namespace compiler_backend
