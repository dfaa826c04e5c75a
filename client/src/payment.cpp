/*
 * Reads a signed quote's fields and builds payment receipts from it.
 */
#include "client/payment.h"

#include <utility>

namespace client {

platform::Result<PriceQuote, encoding::codec::DecodeError> PriceQuote::try_from(
    vzk_runtime::Signed<vzk_runtime::Quote> signed_quote) {
  auto quote = signed_quote.decode_unverified();
  if (!quote) return platform::fail(std::move(quote.error()));
  // The signed form is kept beside the decoded fields because payment_receipt needs it; it is
  // moved only after decoding.
  return PriceQuote{std::move(signed_quote), std::move(quote->nonce), quote->expires_at, quote->cost};
}

vzk_runtime::PaymentReceipt payment_receipt(const PriceQuote& quote, std::string transaction_hash) {
  return vzk_runtime::PaymentReceipt::make(quote.signed_quote, std::move(transaction_hash));
}

}  // namespace client
