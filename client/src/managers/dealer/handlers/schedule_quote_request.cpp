/*
 * Gets a price quote for an operation. The flow in schedule_quote_request looks up the cluster,
 * chooses a generator by the cluster's prime, turns the operation into a QuoteRequest, has the
 * leader's signed quote fetched and converts that into a PriceQuote. A failure at any of these
 * steps becomes a PriceQuoteError holding the step's own text. The two helpers at the top measure
 * values for the request and saturate instead of wrapping or failing.
 */
#include "client/managers/dealer/handlers/schedule_quote_request.h"

#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "client/managers/dealer/api/api.h"
#include "client/managers/dealer/messages.h"
#include "encoding/codec.h"
#include "ludra_value/classification.h"

namespace client::dealer::handlers {

// Adds up the particle elements that the values' types call for. Two values needing 3 and 5 give
// 8, and no values give 0. A sum too large for 64 bits stays at the maximum instead of wrapping to
// a small number.
std::uint64_t total_requirements(const Operation::Values& values) {
  std::uint64_t total = 0;
  for (const auto& [name, value] : values) {
    total = ludra_value::saturating_add(total, ludra_value::particle_elements_count(value.to_type()));
  }
  return total;
}

// If the values cannot be encoded, the size is reported as the largest 64-bit number, so the
// failure cannot pass for a small payload.
std::uint64_t payload_size(const Operation::Values& values) {
  auto size = encoding::MessageCodec{}.encoded_size(values);
  return size ? *size : std::numeric_limits<std::uint64_t>::max();
}

template <math::SafePrime P>
vzk_runtime::QuoteRequest DefaultGenerateQuoteRequest<P>::generate_quote_request(Operation operation) const {
  using vzk_runtime::QuoteRequest;
  // The operation is visited as an rvalue, and its parts, such as the program, are moved into the
  // request instead of copied.
  return std::visit(
      [](auto&& op) -> QuoteRequest {
        using Case = std::decay_t<decltype(op)>;
        // Storing and updating are measured in the same way. This is the one branch that depends
        // on the prime P, through the classification.
        if constexpr (std::is_same_v<Case, Operation::StoreValues> || std::is_same_v<Case, Operation::UpdateValues>) {
          const auto counted = ludra_value::LudraValuesClassification::new_from_clear<P>(op.values);
          vzk_runtime::UploadValuesOperation upload;
          // One count fills both fields: 4 particle elements ask for 4 alphas and 4 particles.
          upload.alphas = counted.particle_elements;
          upload.particles = counted.particle_elements;
          upload.shares = counted.share_elements;
          upload.public_ = counted.public_elements;
          upload.ttl_days = op.ttl_days;
          upload.payload_size = payload_size(op.values);
          return QuoteRequest::from(upload);
        } else if constexpr (std::is_same_v<Case, Operation::Compute>) {
          return QuoteRequest::new_compute(std::move(op.program_id), total_requirements(op.values),
                                           payload_size(op.values));
        } else if constexpr (std::is_same_v<Case, Operation::RetrieveValue>) {
          return QuoteRequest::new_retrieve_value();
        } else if constexpr (std::is_same_v<Case, Operation::StoreProgram>) {
          QuoteRequest request;
          request.operation.cases().template emplace<vzk_runtime::QuotedOperation::StoreProgram>(std::move(op.program));
          return request;
        } else if constexpr (std::is_same_v<Case, Operation::RetrievePermissions>) {
          return QuoteRequest::new_retrieve_permissions();
        } else if constexpr (std::is_same_v<Case, Operation::UpdatePermissions>) {
          return QuoteRequest::new_update_permissions();
        } else if constexpr (std::is_same_v<Case, Operation::QueryPoolStatus>) {
          return QuoteRequest::new_pool_status_query();
        } else {
          // Makes the last branch explicit: a new kind of operation without its own branch stops
          // the build here instead of being quoted as a blob upload.
          static_assert(std::is_same_v<Case, Operation::StoreEncryptedBlob>);
          QuoteRequest request;
          // A blob is described by its lifetime in days alone; its size is not part of this
          // request.
          request.operation.cases().template emplace<vzk_runtime::QuotedOperation::UploadEncryptedBlob>(
              vzk_runtime::UploadEncryptedBlobOperation{op.ttl_days});
          return request;
        }
      },
      std::move(operation.value));
}

template class DefaultGenerateQuoteRequest<math::U64SafePrime>;
template class DefaultGenerateQuoteRequest<math::U128SafePrime>;
template class DefaultGenerateQuoteRequest<math::U256SafePrime>;

// Turns the prime known at run time into a generator compiled for it. Supporting another prime
// takes a new case here.
platform::Result<std::unique_ptr<GenerateQuoteRequest>, math::NotSafePrime> generate_quote_request_for(
    math::EncodedModulo prime) {
  switch (prime) {
    case math::EncodedModulo::U64SafePrime:
      return std::make_unique<DefaultGenerateQuoteRequest<math::U64SafePrime>>();
    case math::EncodedModulo::U128SafePrime:
      return std::make_unique<DefaultGenerateQuoteRequest<math::U128SafePrime>>();
    case math::EncodedModulo::U256SafePrime:
      return std::make_unique<DefaultGenerateQuoteRequest<math::U256SafePrime>>();
    // Any other encoded modulus is reported as an error, so callers must check the result before
    // using the pointer.
    default:
      return platform::fail(math::NotSafePrime{});
  }
}

platform::Awaitable<platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>> schedule_quote_request(
    const api::Api& api, messages::ScheduleQuoteRequest request) {
  using Failed = vzk_runtime::PriceQuoteError;
  auto cluster = co_await api.cluster_discovery()->query(request.cluster_id);
  if (!cluster) co_return platform::fail(Failed{cluster.error().to_string()});
  // The registry of known clusters may be absent. The cluster is recorded as soon as it is found,
  // so it stays known even if the quote fails later.
  if (api.known_clusters()) api.known_clusters()->record(*cluster);
  auto generator = generate_quote_request_for(cluster->prime);
  if (!generator) co_return platform::fail(Failed{std::string(math::to_string(generator.error()))});
  // The operation is moved out of the request here and must not be read from it afterwards.
  vzk_runtime::QuoteRequest quote_request = (*generator)->generate_quote_request(std::move(request.operation));
  auto signed_quote = co_await api.quote().generate_quote(std::move(quote_request), cluster->leader);
  // The actor's error is shown whole, prefix and all.
  if (!signed_quote) co_return platform::fail(Failed{signed_quote.error().to_string()});
  // A signed quote that arrived may still fail to convert, so this step has its own error path.
  auto quote = PriceQuote::try_from(std::move(*signed_quote));
  if (!quote) co_return platform::fail(Failed{quote.error().to_string()});
  co_return std::move(*quote);
}

}  // namespace client::dealer::handlers
