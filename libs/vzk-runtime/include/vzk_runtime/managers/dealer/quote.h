#pragma once

// The leader's answer to a quote request: a signed quote or the leader's refusal.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/rfc3339.h"
#include "protocols/closed_set.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/managers/coordination/quote_request.h"
#include "vzk_runtime/preprocessing_element.h"
#include "vzk_runtime/signed.h"

namespace vzk_runtime {

// Width is the issuer's choice; the default is 32 zero bytes.
struct Nonce {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(32, 0);
  friend bool operator==(const Nonce&, const Nonce&) = default;
};
// Base58 of the bytes, nothing added.
std::string to_string(const Nonce& nonce);

struct QuoteErrorText {
  std::string text;
  friend bool operator==(const QuoteErrorText&, const QuoteErrorText&) = default;
};
struct QuoteErrorNone {
  friend bool operator==(const QuoteErrorNone&, const QuoteErrorNone&) = default;
};
struct PayloadSizeExceeded {
  std::uint64_t request = 0;
  std::uint64_t maximum = 0;
  friend bool operator==(const PayloadSizeExceeded&, const PayloadSizeExceeded&) = default;
};

struct QuoteError : protocols::ClosedSet<QuoteError, QuoteErrorText, QuoteErrorText, PreprocessingElement,
                                         QuoteErrorNone, QuoteErrorNone, QuoteErrorText, QuoteErrorNone,
                                         PayloadSizeExceeded> {
  enum Case : std::uint32_t {
    ProcessingProgram,
    Internal,
    UnsatisfiablePreprocessingRequirements,
    PrimeNotSupported,
    DaysCantBeZero,
    OperationsCount,
    VzkDisabled,
    PayloadSize,
  };
};
std::string to_string(const QuoteError& error);

// All amounts in utav, the smallest currency unit. The total is what a payment must transfer; it is
// taken as given, never recomputed from the fees.
struct OperationCost {
  std::uint64_t base_fee = 0;
  std::uint64_t congestion_fee = 0;
  std::uint64_t storage_fee = 0;
  std::uint64_t preprocessing_fee = 0;
  std::uint64_t compute_fee = 0;
  std::uint64_t total = 0;
  friend bool operator==(const OperationCost&, const OperationCost&) = default;
};

// The leader's price for one operation. The client only reads it (through Signed<Quote>).
struct Quote {
  PreprocessingElementRequirements requirements;
  QuotedOperation operation;
  Nonce nonce;
  // Travels as RFC 3339 text with any offset; held in UTC. Written back with "Z".
  platform::rfc3339::TimePoint expires_at{};
  OperationCost cost;
  friend bool operator==(const Quote&, const Quote&) = default;
};

struct QuoteResponse : protocols::ClosedSet<QuoteResponse, Signed<Quote>, QuoteError> {
  enum Case : std::uint32_t { Quote, Error };
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(Nonce)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuoteError)
TAVRIX_PROTOCOLS_DECLARE_WIRE(OperationCost)
TAVRIX_PROTOCOLS_DECLARE_WIRE(Quote)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuoteResponse)

}  // namespace vzk_runtime
