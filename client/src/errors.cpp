/*
 * Defines, for each client error type, how a plain text becomes an error of that type. Types with
 * an unexpected_error factory share one macro, while the rest are written out by hand because they
 * build their catch-all differently.
 */
#include "client/errors.h"

#include <utility>

namespace client {

// Fits only a type E with a static unexpected_error that accepts a string. The text is taken by
// value and moved on, so a caller's temporary is not copied.
#define TAVRIX_CLIENT_DEALER_UNEXPECTED(E)                        \
  E Unexpected<E>::unexpected_error(std::string text) {          \
    return E::unexpected_error(std::move(text));                 \
  }

TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::StoreValueError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::UpdateValueError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::RetrieveValueError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::DeleteValuesError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::StoreProgramError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::ComputeError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::RetrievePermissionsError)
TAVRIX_CLIENT_DEALER_UNEXPECTED(vzk_runtime::UpdatePermissionsError)

#undef TAVRIX_CLIENT_DEALER_UNEXPECTED

vzk_runtime::QueryPoolStatusError Unexpected<vzk_runtime::QueryPoolStatusError>::unexpected_error(std::string text) {
  // This type has its catch-all under the name unknown, so the macro does not fit it.
  return vzk_runtime::QueryPoolStatusError::unknown(std::move(text));
}

// These two hold nothing but a text: the error is its own catch-all.
vzk_runtime::PriceQuoteError Unexpected<vzk_runtime::PriceQuoteError>::unexpected_error(std::string text) {
  return vzk_runtime::PriceQuoteError{std::move(text)};
}

vzk_runtime::ProveSecretExistsError Unexpected<vzk_runtime::ProveSecretExistsError>::unexpected_error(
    std::string text) {
  return vzk_runtime::ProveSecretExistsError{std::move(text)};
}

}  // namespace client
