#pragma once

#include <string>

#include "encoding/serialize.h"

namespace vzk_runtime {

// A price quote that could not be had: the failure's top-level text, without its causes.
struct PriceQuoteError {
  std::string text;

  [[nodiscard]] std::string to_string() const { return "price quote query failed: " + text; }
  // "PriceQuoteError(\"timed out\")".
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const PriceQuoteError&, const PriceQuoteError&) = default;
};

// On the wire: the text alone.
template <encoding::WireWriter W>
void encode(W& w, const PriceQuoteError& e) {
  w.put_str(e.text);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, PriceQuoteError& out) {
  return r.get(out.text);
}

}  // namespace vzk_runtime
