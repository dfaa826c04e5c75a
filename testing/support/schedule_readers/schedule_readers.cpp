/*
 * Defines decode functions for schedule records that are read as a sequence of fields from ConfigC
 * bytes. Each passes its fields to a file-local helper in wire order and returns that helper's
 * result, so supporting a new record of this kind means listing its fields in the order they were
 * written.
 */
#include "testing/schedule_readers.h"

namespace vzk_runtime {

namespace {
using Reader = encoding::Reader<encoding::ConfigC>;
using DecodeResult = platform::Result<void, encoding::DecodeError>;

// result is overwritten by each read, so what comes back is either the first error or the last
// field's success.
template <class... Fields>
DecodeResult read_fields(Reader& r, Fields&... fields) {
  DecodeResult result;
  // Stops at the first field that fails to read.
  static_cast<void>(((result = r.get(fields), result.has_value()) && ...));
  return result;
}
}  // namespace

DecodeResult decode(Reader& r, ScheduleStoreValue& out) {
  return read_fields(r, out.action_id, out.inputs, out.permissions, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleUpdateValue& out) {
  return read_fields(r, out.action_id, out.inputs, out.store_id, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleDeleteValues& out) { return read_fields(r, out.action_id, out.store_id); }
DecodeResult decode(Reader& r, ScheduleStoreProgram& out) {
  return read_fields(r, out.program_id, out.action_id, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleRetrieveValue& out) {
  return read_fields(r, out.action_id, out.store_id, out.secret_id, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleUpdatePermissions& out) {
  return read_fields(r, out.action_id, out.store_id, out.permissions, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleRetrievePermissions& out) {
  return read_fields(r, out.action_id, out.store_id, out.receipt);
}
DecodeResult decode(Reader& r, ScheduleStoreEncryptedBlob& out) { return read_fields(r, out.action_id, out.receipt); }
// result_parties is read ahead of action_id, so the list cannot be reordered to match the other
// records.
DecodeResult decode(Reader& r, ScheduleCompute& out) {
  return read_fields(r, out.result_parties, out.action_id, out.store_ids, out.inputs, out.bindings, out.receipt);
}

}  // namespace vzk_runtime
