// Every variant of the retrieve-permissions, update-permissions, delete-values and store-program
// errors.

#include "operation_error_table_check.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"

namespace operation_error_permissions_test {

using operation_error_check::check_table;
using operation_error_check::Expected;
using vzk_runtime::DeleteValuesError;
using vzk_runtime::RetrievePermissionsError;
using vzk_runtime::StoreProgramError;
using vzk_runtime::UpdatePermissionsError;

// The sixteen rows take tags 0 to 15 from their position, so TimedOut is tag 14 and
// ResourcesRequestFailed is tag 15. Moving a row changes the tag expected of the rows it passes,
// and a row count that differs from the enum's variant_count stops the check before any row is
// compared.
TEST(OperationErrorTable, RetrievePermissionsError) {
  using E = RetrievePermissionsError;
  // Messages are compared whole, so punctuation and case matter: DealerScheduling has a colon
  // before its text, DealerInitialization has none, and BlindingFactorsNotFound expects a capital
  // F. DealerAuthentication is the one row with a cause. ResourcesRequestFailed also shows its
  // nested error's text but expects no cause.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedFinish, unit, "dealer unexpected finish", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ParticleNotFound, unit, "particle not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding Factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, SecretNotStored, unit, "secret has not been stored", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedFinish, unit, "compute unexpected finish", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, SecretSharingInitialization, msg, "secret sharing initialization failed: m", none, "RuntimeError"),
      ROW(E, Unauthorized, unit, "user is not authorized", none, "py_tavrix_client.PermissionError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// Fourteen rows, tags 0 to 13. The order is this enum's own: DealerUnexpectedError is tag 6 here
// but tag 4 in the retrieve-permissions table, so rows can't be copied between tables by name
// without checking their place.
TEST(OperationErrorTable, UpdatePermissionsError) {
  using E = UpdatePermissionsError;
  // Wording is also particular to the enum. DealerInitialization has a colon here, giving "failed:
  // abc", and Unauthorized starts with a capital and names the operation. EmptySecrets is the one
  // row that maps to Python's built-in ValueError; the others map to classes of the client module.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, DealerScheduling, text, "schedule dealer failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed: abc", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "schedule compute node failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute initialization failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ParticleNotFound, unit, "particle not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, EmptySecrets, unit, "secrets empty", none, "ValueError"),
      ROW(E, Unauthorized, unit, "User is not authorized to update permissions", none,
          "py_tavrix_client.PermissionError"),
      ROW(E, RepositoryUpdate, msg, "repository update failed: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// Thirteen rows, tags 0 to 12, which makes 13 the first tag a reader must refuse. TimedOut is tag
// 11 and has no payload, so its compact encoding is the single byte 11.
TEST(OperationErrorTable, DeleteValuesError) {
  using E = DeleteValuesError;
  // The payload shape belongs to the enum as well as to the name: DealerScheduling is a unit here
  // while ComputeScheduling carries a text, so ComputeScheduling with "abc" is written compactly
  // as 3, 3, 'a', 'b', 'c', the first 3 being its tag and the second the text's length.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerScheduling, unit, "scheduling on dealer failed", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, text, "scheduling on compute failed abc", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute node initialization failed", none,
          "py_tavrix_client.ComputeError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.DealerError"),
      ROW(E, ParticleNotFound, unit, "particle not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, BlindingFactorsNotFound, unit, "blinding factors not found", none, "py_tavrix_client.ComputeError"),
      ROW(E, RepositoryDelete, msg, "repository delete failed: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpected, msg, "compute nodes unexpected: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, Unauthorized, unit, "the user is not authorized to delete the secret", none,
          "py_tavrix_client.PermissionError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

// Fourteen rows, tags 0 to 13. InvalidProgram, at tag 8, is the one row in these four tables whose
// payload is a list of texts, so it covers a count followed by separately length-prefixed strings.
// With the sample list its compact form is 8, 2, 1, 'a', 1, 'b'.
TEST(OperationErrorTable, StoreProgramError) {
  using E = StoreProgramError;
  // The InvalidProgram message prints its list with brackets and quoted elements, hence the raw
  // string literal. Python classes are checked per enum, not per variant name:
  // DealerUnexpectedError is expected as ComputeError here and as DealerError in the three tables
  // above.
  check_table<E>({
      ROW(E, DealerAuthentication, authentication,
          "dealer authentication error: message timestamp outside tolerance bounds", authentication,
          "py_tavrix_client.AuthenticationError"),
      ROW(E, DealerInitialization, text, "dealer initialization failed abc", none, "py_tavrix_client.DealerError"),
      ROW(E, DealerScheduling, unit, "scheduling on dealer failed", none, "py_tavrix_client.DealerError"),
      ROW(E, ComputeScheduling, unit, "scheduling on compute failed", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeInitialization, unit, "compute node initialization failed", none,
          "py_tavrix_client.ComputeError"),
      ROW(E, DealerUnexpectedError, msg, "dealer unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ProgramValidationFailed, text, "program validation failed: abc", none, "py_tavrix_client.ProgramError"),
      ROW(E, ProgramAuditFailed, text, "program audit failed: abc", none, "py_tavrix_client.ProgramError"),
      ROW(E, InvalidProgram, text_list, R"(program is not valid: ["a", "b"])", none, "py_tavrix_client.ProgramError"),
      ROW(E, RepositoryStore, msg, "repository store failed: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, ComputeUnexpectedError, msg, "compute unexpected error: m", none, "py_tavrix_client.ComputeError"),
      ROW(E, TimedOut, unit, "timed out", none, "py_tavrix_client.TimeoutError"),
      ROW(E, DuplicateProgramMessage, unit, "duplicate program message", none, "py_tavrix_client.ComputeError"),
      ROW(E, ResourcesRequestFailed, resources, "resources request failed: quote expired", none,
          "py_tavrix_client.PaymentError"),
  });
}

}  // namespace operation_error_permissions_test
