#pragma once

// The nodes' answer to a resources request: the ranges of preprocessing elements granted to an
// operation, or why it was refused.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "encoding/serialize.h"
#include "platform/result.h"
#include "vzk_runtime/managers/compute/resources_request_error.h"
#include "vzk_runtime/preprocessing_element.h"

namespace vzk_runtime {

class ResourcesRequestResponse {
 public:
  // Kept in the order of the element kinds, so the wire form is deterministic.
  using Ranges = std::map<PreprocessingElement, PreprocessingElementRange>;

  // Success with no ranges; readers decode into a default value.
  ResourcesRequestResponse() = default;

  static ResourcesRequestResponse Success(Ranges ranges) { return ResourcesRequestResponse(std::move(ranges)); }
  static ResourcesRequestResponse Error(ResourcesRequestError error) {
    return ResourcesRequestResponse(std::move(error));
  }

  // The granted ranges, or null for an Error.
  [[nodiscard]] const Ranges* ranges() const { return std::get_if<Ranges>(&value_); }
  // The refusal, or null for a Success.
  [[nodiscard]] const ResourcesRequestError* error() const { return std::get_if<ResourcesRequestError>(&value_); }

  // "Success({Alpha: PreprocessingElementRange { range: 0..4, batch_size: 2 }})", "Error(QuoteExpired)".
  [[nodiscard]] std::string to_string() const;

 private:
  explicit ResourcesRequestResponse(Ranges ranges) : value_(std::move(ranges)) {}
  explicit ResourcesRequestResponse(ResourcesRequestError error) : value_(std::move(error)) {}

  std::variant<Ranges, ResourcesRequestError> value_;
};

inline std::string to_string(const ResourcesRequestResponse& r) { return r.to_string(); }

template <encoding::WireWriter W>
void encode(W& w, const ResourcesRequestResponse& r) {
  if (const auto* ranges = r.ranges()) {
    w.put_variant(0);
    w.put(*ranges);
  } else {
    w.put_variant(1);
    w.put(*r.error());
  }
}

// A kind that repeats keeps the range read last.
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, ResourcesRequestResponse& out) {
  auto index = r.variant(2);
  if (!index) return platform::fail(std::move(index.error()));
  if (*index == 0) {
    ResourcesRequestResponse::Ranges ranges;
    if (auto ok = r.get(ranges); !ok) return ok;
    out = ResourcesRequestResponse::Success(std::move(ranges));
    return {};
  }
  ResourcesRequestError error;
  if (auto ok = r.get(error); !ok) return ok;
  out = ResourcesRequestResponse::Error(std::move(error));
  return {};
}

}  // namespace vzk_runtime
