#pragma once

// A price the cluster's leader quoted, and the receipt that pays an operation with it.

#include <string>

#include "encoding/codec.h"
#include "platform/result.h"
#include "platform/rfc3339.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/managers/dealer/quote.h"
#include "vzk_runtime/signed.h"

namespace client {

struct PriceQuote {
  // The leader's envelope as received: a receipt must carry its exact bytes and signature.
  vzk_runtime::Signed<vzk_runtime::Quote> signed_quote;
  vzk_runtime::Nonce nonce;
  platform::rfc3339::TimePoint expires_at{};
  vzk_runtime::OperationCost cost;

  // Reads the quote out of the envelope without checking the signature (the nodes check it when the
  // receipt comes back to them); the quote's requirements and operation are not kept.
  static platform::Result<PriceQuote, encoding::codec::DecodeError> try_from(
      vzk_runtime::Signed<vzk_runtime::Quote> signed_quote);

  friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

// The quote's envelope, unchanged, with the hash of the payment made for it.
vzk_runtime::PaymentReceipt payment_receipt(const PriceQuote& quote, std::string transaction_hash);

}  // namespace client
