#pragma once

#include <string>

namespace vzk_runtime {

// A price quote that could not be had: the failure's top-level text, without its causes.
struct PriceQuoteError {
  std::string text;

  [[nodiscard]] std::string to_string() const { return "price quote query failed: " + text; }
  friend bool operator==(const PriceQuoteError&, const PriceQuoteError&) = default;
};

}  // namespace vzk_runtime
