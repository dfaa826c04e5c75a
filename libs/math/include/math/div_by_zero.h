#pragma once

#include <string_view>

namespace math {

// Division by zero or the inverse of zero in any field.
struct DivByZero {
  friend bool operator==(const DivByZero&, const DivByZero&) = default;
};

inline std::string_view to_string(const DivByZero&) { return "division by zero"; }

}  // namespace math
