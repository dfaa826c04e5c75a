#pragma once

// The catch-all case of every error an operation returns to the client core, built from the text
// of a failure the client core sees itself: a send to the dealer manager that failed, or a reply
// the manager released unanswered.

#include <string>

#include "vzk_runtime/managers/dealer/messages.h"

namespace client {

// Specialised once per operation error; `unexpected_error(text)` gives its catch-all case.
template <class E>
struct Unexpected;

#define TAVRIX_CLIENT_DECLARE_UNEXPECTED(E)              \
  template <>                                            \
  struct Unexpected<E> {                                 \
    static E unexpected_error(std::string text);         \
  };

TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::StoreValueError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::UpdateValueError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::RetrieveValueError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::DeleteValuesError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::StoreProgramError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::ComputeError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::RetrievePermissionsError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::UpdatePermissionsError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::QueryPoolStatusError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::PriceQuoteError)
TAVRIX_CLIENT_DECLARE_UNEXPECTED(vzk_runtime::ProveSecretExistsError)

#undef TAVRIX_CLIENT_DECLARE_UNEXPECTED

template <class E>
E unexpected_error(std::string text) {
  return Unexpected<E>::unexpected_error(std::move(text));
}

}  // namespace client
