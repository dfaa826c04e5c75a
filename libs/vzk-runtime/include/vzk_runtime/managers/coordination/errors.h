#pragma once

// The error of a query of the preprocessing pool's status.

#include <cstdint>
#include <string>
#include <variant>

#include "protocols/closed_set.h"
#include "vzk_runtime/actions/price_quote/price_quote_error.h"

namespace vzk_runtime {

struct QueryPoolStatusErrorText {
  std::string text;
  friend bool operator==(const QueryPoolStatusErrorText&, const QueryPoolStatusErrorText&) = default;
};

struct QueryPoolStatusError
    : protocols::ClosedSet<QueryPoolStatusError, QueryPoolStatusErrorText, std::monostate, PriceQuoteError> {
  enum Case : std::uint32_t { Unknown, TimedOut, PriceQuote };

  static QueryPoolStatusError unknown(std::string text) { return make<Unknown>(QueryPoolStatusErrorText{std::move(text)}); }
  static QueryPoolStatusError timed_out() { return make<TimedOut>(); }
  static QueryPoolStatusError from(PriceQuoteError e) { return make<PriceQuote>(std::move(e)); }

  // The price quote failure behind a PriceQuote case; nothing for the others.
  [[nodiscard]] const PriceQuoteError* source() const { return get_if<PriceQuote>(); }
};

// "unknown error: {}", "timed out", "price quote error: {}" with the price quote failure's text.
std::string to_string(const QueryPoolStatusError& error);

TAVRIX_PROTOCOLS_DECLARE_WIRE(QueryPoolStatusErrorText)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QueryPoolStatusError)

}  // namespace vzk_runtime
