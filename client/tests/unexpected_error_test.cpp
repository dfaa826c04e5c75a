// The catch-all case each operation error takes for a failure the client core sees itself.

#include <string>

#include <gtest/gtest.h>

#include "client/errors.h"

namespace unexpected_error_test {

using namespace vzk_runtime;

// Prints an error in whichever way its type offers: the requires test picks a to_string member
// when there is one, and otherwise the call resolves to a free to_string. One template can so
// check error types of both kinds.
template <class E>
std::string shown(const E& e) {
  if constexpr (requires { e.to_string(); }) {
    return e.to_string();
  } else {
    return to_string(e);
  }
}

template <class E>
void expect_dealer_unexpected() {
  // The text must survive unchanged in two places: quoted inside the debug form, and after a fixed
  // prefix in the display form. Both strings are the same for each E.
  const E e = client::unexpected_error<E>("send failed because receiver is gone");
  EXPECT_EQ(e.debug_string(), R"(DealerUnexpectedError { msg: "send failed because receiver is gone" })");
  EXPECT_EQ(shown(e), "dealer unexpected error: send failed because receiver is gone");
}

TEST(UnexpectedError, TheEightDealerOperationsGiveTheirDealerUnexpectedCase) {
  expect_dealer_unexpected<StoreValueError>();
  expect_dealer_unexpected<UpdateValueError>();
  expect_dealer_unexpected<RetrieveValueError>();
  expect_dealer_unexpected<DeleteValuesError>();
  expect_dealer_unexpected<StoreProgramError>();
  expect_dealer_unexpected<ComputeError>();
  expect_dealer_unexpected<RetrievePermissionsError>();
  expect_dealer_unexpected<UpdatePermissionsError>();
}

TEST(UnexpectedError, TheQueriesKeepTheTextInTheirOwnForm) {
  const auto pool = client::unexpected_error<QueryPoolStatusError>("Reply channel was dropped");
  // This error is told by its tag, while the two below expose the text as a field, so each is
  // checked through what it offers.
  EXPECT_EQ(pool.tag(), QueryPoolStatusError::Unknown);
  EXPECT_EQ(to_string(pool), "unknown error: Reply channel was dropped");

  const auto quote = client::unexpected_error<PriceQuoteError>("Reply channel was dropped");
  EXPECT_EQ(quote.text, "Reply channel was dropped");
  EXPECT_EQ(quote.to_string(), "price quote query failed: Reply channel was dropped");

  const auto proof = client::unexpected_error<ProveSecretExistsError>("Reply channel was dropped");
  EXPECT_EQ(proof.text, "Reply channel was dropped");
  EXPECT_EQ(to_string(proof), "failed to prove secret exists: Reply channel was dropped");
}

}  // namespace unexpected_error_test
