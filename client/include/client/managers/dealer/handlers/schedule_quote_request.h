#pragma once

// What a quote request tells the leader about an operation, and the road of a quote through the
// dealer manager: cluster lookup, the request for the cluster's prime, the leader's quote.

#include <cstdint>
#include <memory>

#include "client/operation.h"
#include "client/payment.h"
#include "math/encoded_modulo.h"
#include "math/modulus.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/actions/price_quote/price_quote_error.h"
#include "vzk_runtime/managers/coordination/quote_request.h"

namespace client::dealer {
namespace api {
class Api;
}
namespace messages {
struct ScheduleQuoteRequest;
}
}  // namespace client::dealer

namespace client::dealer::handlers {

class GenerateQuoteRequest {
 public:
  virtual ~GenerateQuoteRequest() = default;
  [[nodiscard]] virtual vzk_runtime::QuoteRequest generate_quote_request(Operation operation) const = 0;
};

// The prime only decides how values are counted: a secret blob takes one share per chunk of the
// prime's chunk size.
template <math::SafePrime P>
class DefaultGenerateQuoteRequest final : public GenerateQuoteRequest {
 public:
  [[nodiscard]] vzk_runtime::QuoteRequest generate_quote_request(Operation operation) const override;
};

extern template class DefaultGenerateQuoteRequest<math::U64SafePrime>;
extern template class DefaultGenerateQuoteRequest<math::U128SafePrime>;
extern template class DefaultGenerateQuoteRequest<math::U256SafePrime>;

// The generator for a cluster's prime; none but the three safe primes have one.
platform::Result<std::unique_ptr<GenerateQuoteRequest>, math::NotSafePrime> generate_quote_request_for(
    math::EncodedModulo prime);

// The alpha elements a computation's own inputs take; stored values it names are not counted.
std::uint64_t total_requirements(const Operation::Values& values);

// The bytes of the clear values in the message codec's form; the largest number when the codec
// refuses them.
std::uint64_t payload_size(const Operation::Values& values);

// The quote road. Every failure becomes a price-quote error holding the failure's top-level text.
platform::Awaitable<platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>> schedule_quote_request(
    const api::Api& api, messages::ScheduleQuoteRequest request);

}  // namespace client::dealer::handlers
