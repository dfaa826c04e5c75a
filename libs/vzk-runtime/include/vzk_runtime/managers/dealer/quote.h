#pragma once

// Parts of the leader's answer to a quote request: the quote's nonce and the leader's refusal.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocols/closed_set.h"
#include "vzk_runtime/preprocessing_element.h"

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

TAVRIX_PROTOCOLS_DECLARE_WIRE(Nonce)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuoteError)

}  // namespace vzk_runtime
