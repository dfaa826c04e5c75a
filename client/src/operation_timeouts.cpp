/*
 * Shortens the time-outs by a common divisor, working on a copy.
 */
#include "client/operation_timeouts.h"

namespace client {

OperationTimeouts OperationTimeouts::scaled_down(std::uint32_t divisor) const {
  // Zero counts as one, which avoids a division by zero and leaves the values unchanged.
  const auto d = static_cast<Duration::rep>(divisor == 0 ? 1 : divisor);
  OperationTimeouts out = *this;
  // A field missing from this list keeps its full length.
  for (Duration* field : {&out.store_value, &out.update_value, &out.compute, &out.retrieve_value, &out.store_program,
                          &out.store_encrypted_blob, &out.retrieve_permissions, &out.update_permissions,
                          &out.delete_values, &out.compute_result, &out.quote, &out.prove_secret_exists,
                          &out.query_pool_status, &out.watchdog_tick_floor}) {
    *field /= d;
  }
  return out;
}

}  // namespace client
