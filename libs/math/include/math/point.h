#pragma once

#include <utility>

#include "math/field.h"

namespace math {

// One share: an abscissa (a plain inner value) with its ordinate.
template <Field F>
struct Point {
  typename F::Inner x{};
  typename F::Element y{};

  Point() = default;
  Point(typename F::Inner x_, typename F::Element y_) : x(std::move(x_)), y(std::move(y_)) {}

  [[nodiscard]] std::pair<typename F::Inner, typename F::Element> into_coordinates() && {
    return {std::move(x), std::move(y)};
  }

  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace math
