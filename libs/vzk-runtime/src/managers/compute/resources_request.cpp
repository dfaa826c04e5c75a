/*
 * Renders the outcome of a resources request as text, in a readable form for errors and a debug
 * form for logs. The response's text uses the debug form of its error, or else lists the granted
 * range of each element.
 */
#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "vzk_runtime/managers/compute/resources_request_error.h"
#include "vzk_runtime/managers/compute/resources_request_response.h"

namespace vzk_runtime {

namespace {
std::string_view case_name(ResourcesRequestError::Kind kind) {
  using enum ResourcesRequestError::Kind;
  switch (kind) {
    case NotEnoughPreprocessing: return "NotEnoughPreprocessing";
    case TransactionValidation: return "TransactionValidation";
    case QuoteExpired: return "QuoteExpired";
    case Internal: return "Internal";
    case QuoteInvalidSignature: return "QuoteInvalidSignature";
    case PaymentInsufficient: return "PaymentInsufficient";
  }
  // Reached only by a kind outside the enumerators. With no default label, compilers can warn when
  // a new kind is left out of the switch.
  return "";
}
}  // namespace

std::string ResourcesRequestError::to_string() const {
  switch (kind_) {
    case Kind::NotEnoughPreprocessing: return "not enough preprocessing elements available";
    case Kind::TransactionValidation: return "transaction validation: " + text_;
    case Kind::QuoteExpired: return "quote expired";
    case Kind::Internal: return "internal error: " + text_;
    case Kind::QuoteInvalidSignature: return "quote's signature invalid";
    case Kind::PaymentInsufficient: return "payment insufficient for requested operation";
  }
  return {};
}

std::string ResourcesRequestError::debug_string() const {
  std::string out(case_name(kind_));
  // Kinds without a text print as the bare name, such as QuoteExpired; the others add the quoted
  // text in brackets.
  if (has_text()) out += "(" + basic_types::quoted(text_) + ")";
  return out;
}

std::string ResourcesRequestResponse::to_string() const {
  // A null error() is taken to mean success, so ranges() is dereferenced below without a test. An
  // empty map gives "Success({})".
  if (const auto* e = error()) return "Error(" + e->debug_string() + ")";
  std::string out = "Success({";
  bool first = true;
  for (const auto& [element, range] : *ranges()) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", debug_name(element), range.debug_string());
  }
  return out + "})";
}

}  // namespace vzk_runtime
