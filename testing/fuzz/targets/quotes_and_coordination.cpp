// The leader's answers and the coordination traffic as they arrive: quote responses, the quotes
// inside them (read unverified, with their expiry text), coordination manager messages and
// pool-status errors. What reads must write back to bytes that read again to a value of the same
// size (not the same bytes: an audit's maps are written in their own iteration order).

#include <vector>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "fuzz_support.h"
#include "platform/rfc3339.h"
#include "vzk_runtime/managers/coordination/errors.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/managers/dealer/quote.h"

namespace tavrix_fuzz {
namespace {

using namespace vzk_runtime;

// The order here gives each selector byte its meaning, so moving an entry changes what existing
// inputs and seeds exercise. kCount must stay last, since it is the modulus in fuzz_one: a
// selector of 6 gives 6 % 4 = 2, which is kCoordination.
enum Selector : std::uint8_t { kQuoteResponse, kQuote, kCoordination, kPoolStatusError, kCount };

// Encodes, decodes and encodes again, then compares only the lengths of the two encodings. Equal
// bytes would be too strict for values holding maps with no fixed order. Call it only with a value
// that has just been decoded, because a failed encode counts as a finding here, not as bad input.
template <class T>
void stable_round_trip(const T& value) {
  auto bytes = encoding::MessageCodec{}.encode(value);
  FUZZ_CHECK(bytes.has_value());
  auto again = encoding::MessageCodec{}.decode<T>(*bytes);
  FUZZ_CHECK(again.has_value());
  auto bytes_again = encoding::MessageCodec{}.encode(*again);
  FUZZ_CHECK(bytes_again.has_value() && bytes_again->size() == bytes->size());
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  switch (selector % kCount) {
    case kQuoteResponse: {
      auto response = encoding::MessageCodec{}.decode<QuoteResponse>(rest);
      if (!response) break;
      stable_round_trip(*response);
      // Only the quote alternative carries a signed payload to open; a refusal gives null and is
      // skipped. The payload is itself arbitrary input, so failing to decode is an accepted
      // outcome and the result is dropped.
      if (const auto* quote = response->get_if<QuoteResponse::Quote>()) (void)quote->decode_unverified();
      break;
    }
    // The decoded quote is only turned into text, which runs the formatters on whatever nonce,
    // operation and expiry the input produced.
    case kQuote: {
      auto quote = encoding::MessageCodec{}.decode<Quote>(rest);
      if (!quote) break;
      (void)to_string(quote->nonce);
      (void)debug_string(quote->operation);
      (void)platform::rfc3339::format_utc(quote->expires_at);
      break;
    }
    case kCoordination: {
      auto message = encoding::MessageCodec{}.decode<CoordinationManagerMessage>(rest);
      if (!message) break;
      stable_round_trip(*message);
      (void)to_string(*message);
      break;
    }
    case kPoolStatusError: {
      auto error = encoding::MessageCodec{}.decode<QueryPoolStatusError>(rest);
      if (!error) break;
      stable_round_trip(*error);
      (void)to_string(*error);
      break;
    }
    default:
      break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  const boost::uuids::uuid id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  Quote quote;
  quote.requirements = PreprocessingElementRequirements({{PreprocessingElement::Alpha, 5}});
  quote.operation = QuoteRequest::new_compute("program", 3, 10).operation;
  // Carries both a fraction and an offset, so the seed covers both; the instant is 12:30:45.5 UTC.
  quote.expires_at = platform::rfc3339::parse("2024-08-28T14:30:45.5+02:00").value();
  quote.cost = OperationCost{1, 2, 3, 4, 5, 15};
  Signed<Quote> signed_quote;
  // No key signs this quote. A fixed fill is enough because the target opens the payload only
  // through decode_unverified.
  signed_quote.signature.fill(0x5a);
  // Encode only after every field of the quote is set, since later changes would not reach the
  // payload. The same bytes also serve below as the kQuote seed.
  signed_quote.payload = encoding::MessageCodec{}.encode(quote).value();
  const auto response = QuoteResponse::make<QuoteResponse::Quote>(signed_quote);
  const auto refusal = QuoteResponse::make<QuoteResponse::Error>(
      QuoteError::make<QuoteError::PayloadSize>(PayloadSizeExceeded{5, 4}));
  const auto pool_status =
      CoordinationManagerMessage::schedule_query_pool_status(id, PaymentReceipt::make(signed_quote, "0xabc"));
  const auto quote_operation = CoordinationManagerMessage::quote_operation(id, QuoteRequest::new_retrieve_value());
  const auto codec = encoding::MessageCodec{};
  // Each selector has at least one seed that decodes, so mutation starts beyond the first decode
  // check in every case.
  return {
      prefixed(kQuoteResponse, codec.encode(response).value()),
      prefixed(kQuoteResponse, codec.encode(refusal).value()),
      prefixed(kQuote, signed_quote.payload),
      prefixed(kCoordination, codec.encode(pool_status).value()),
      prefixed(kCoordination, codec.encode(quote_operation).value()),
      prefixed(kPoolStatusError, codec.encode(QueryPoolStatusError::from(PriceQuoteError{"timed out"})).value()),
  };
}

}  // namespace tavrix_fuzz
