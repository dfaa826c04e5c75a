// Every variant of the store-value, update-value, compute and retrieve-value errors.

#include "operation_error_table_check.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"

namespace operation_error_values_test {

using operation_error_check::check_table;
using operation_error_check::Expected;
using vzk_runtime::ComputeError;
using vzk_runtime::RetrieveValueError;
using vzk_runtime::StoreValueError;
using vzk_runtime::UpdateValueError;


// Rows are grouped by the Python exception name in their last column, and that name does not
// always follow the variant's prefix. DealerAuthentication expects AuthenticationError while the
// other Dealer rows expect DealerError, and ParticleNotFound and both BlindingFactor rows share
// ComputeError with the Compute rows. A new variant therefore needs its class chosen deliberately,
// not read off its name.
TEST(OperationErrorTable, StoreValueError) {
  using E = StoreValueError;
  // The third argument picks the sample payload, and the expected text has to show how that
  // payload is rendered. A text row ends in "abc", a msg row in "m", a resources row in "quote
  // expired", and a unit row carries a fixed sentence. SecretsEncoding is different: its message
  // stays "secrets encoding failed" without the cause, and the cause appears as `encoding` in the
  // fifth argument instead.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, SecretsEncoding, encoding, "secrets encoding failed", encoding, "ValueError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedFinish, unit, "dealer unexpected finish", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedFinish, unit, "compute unexpected finish", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ParticleNotFound, unit, "particle not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorAssignment, msg, "blinding factor assignment failed: m", none,
          "py_tavrix_client.ComputeError"),
      ROW(E, ProgramNotFound, unit, "program not found", none, "py_tavrix_client.ProgramError"),
      ROW(E, SecretSharingInitialization, msg, "secret sharing initialization failed: m", none, "RuntimeError"),
      ROW(E, EmptySecrets, unit, "no secrets provided", none, "ValueError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// Much of this table matches the store-value one, but the two are kept separate because the
// wording is pinned per type. EmptySecrets reads "secrets empty" here and "no secrets provided"
// there. ValuesNotFound stands where the store table has ParticleNotFound, and Unauthorized and
// Transport have rows only on this side, so a row copied across needs its text checked.
TEST(OperationErrorTable, UpdateValueError) {
  using E = UpdateValueError;
  // Exception names without a module prefix, ValueError and RuntimeError, are Python's built-ins;
  // the prefixed ones belong to the client module. The prefix matters for PermissionError and
  // TimeoutError, since Python has built-ins with those same names and dropping it would name a
  // different class. Transport is the one row using the transport sample, whose "x" ends up after
  // "transport: ".
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, SecretsEncoding, encoding, "secrets encoding failed", encoding, "ValueError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedFinish, unit, "dealer unexpected finish", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedFinish, unit, "compute unexpected finish", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ValuesNotFound, unit, "values not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorAssignment, msg, "blinding factor assignment failed: m", none,
          "py_tavrix_client.ComputeError"),
      ROW(E, ProgramNotFound, unit, "program not found", none, "py_tavrix_client.ProgramError"),
      ROW(E, SecretSharingInitialization, msg, "secret sharing initialization failed: m", none, "RuntimeError"),
      ROW(E, EmptySecrets, unit, "secrets empty", none, "ValueError"),
      ROW(E, Unauthorized, unit, "User is not authorized to update values", none, "py_tavrix_client.PermissionError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, Transport, transport, "transport: x", none, "py_tavrix_client.TransportError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// This operation has a third group of variants, for the result stage, which expects ResultError.
// As with the dealer, authentication is the exception: ResultNodeAuthentication expects
// AuthenticationError, the same class as DealerAuthentication, so only the message prefix tells a
// caller which side rejected the timestamp. ProgramNotFound keeps ProgramError although it sits
// among the compute rows.
TEST(OperationErrorTable, ComputeError) {
  using E = ComputeError;
  // Causes are expected differently here than in the other tables. Both authentication rows put
  // the cause in the message but have `none` as the fifth argument, where the store, update and
  // retrieve tables have `authentication`. SecretsEncoding has the cause in both places: the text
  // ends in "out of bounds" and the fifth argument is still `encoding`. Aligning these rows with
  // their namesakes elsewhere would change what is being checked.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", none,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, ResultNodeAuthentication, authentication,
          "result node authentication error: message timestamp outside tolerance bounds", none,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, SecretsEncoding, encoding, "secrets encoding failed: out of bounds", encoding, "ValueError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedFinish, unit, "dealer unexpected finish", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ProgramNotFound, unit, "program not found", none, "py_tavrix_client.ProgramError"),
      ROW(E, SecretsNotStored, unit, "secrets have not been stored", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ParticlesNotStored, unit, "particles have not been stored", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotStored, unit, "blinding Factors have not been stored", none,
          "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedFinish, unit, "compute unexpected finish", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ResultScheduling, unit, "schedule result failed", none, "py_tavrix_client.ResultError"),
      ROW(E, ResultInitialization, unit, "result initialization failed", none, "py_tavrix_client.ResultError"),
      ROW(E, ResultUnexpectedFinish, unit, "result unexpected finish", none, "py_tavrix_client.ResultError"),
      ROW(E, ResultUnexpectedError, msg, "result unexpected error: m", none, "py_tavrix_client.ResultError"),
      ROW(E, SecretSharingInitialization, msg, "secret sharer initialization: m", none, "RuntimeError"),
      ROW(E, Unauthorized, unit, "User is not authorized", none, "py_tavrix_client.PermissionError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// No row here deals with encoding secrets, empty secrets or a missing program, so ValueError and
// ProgramError do not occur in this table. Values have two separate variants, ValuesNotStored and
// ValuesNotFound; both expect ComputeError, which leaves the message as the only thing in the row
// that tells them apart.
TEST(OperationErrorTable, RetrieveValueError) {
  using E = RetrieveValueError;
  // The alias E feeds both check_table and each row, so a table copied for another type must
  // change it first. Names such as DealerScheduling and TimedOut exist in all four error types,
  // and a stale alias would not necessarily stand out on those rows. Unauthorized also has its own
  // sentence in each table that lists it, here "the user is not authorized to access the secret".
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedFinish, unit, "dealer unexpected finish", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ValuesNotStored, unit, "values has not been stored", none, "py_tavrix_client.ComputeError"),
      ROW(E, ValuesNotFound, unit, "values not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding Factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedFinish, unit, "compute unexpected finish", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, SecretSharingInitialization, msg, "secret sharing initialization failed: m", none, "RuntimeError"),
      ROW(E, Unauthorized, unit, "the user is not authorized to access the secret", none,
          "py_tavrix_client.PermissionError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

}  // namespace operation_error_values_test
