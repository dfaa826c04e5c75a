#pragma once

#include <string_view>

namespace math {

// A value does not fit the fixed width (or the modulus) it is converted into.
struct Overflow {
  friend bool operator==(const Overflow&, const Overflow&) = default;
};

inline std::string_view to_string(const Overflow&) { return "overflow"; }

}  // namespace math
