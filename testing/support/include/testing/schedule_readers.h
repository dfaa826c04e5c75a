/*
 * Reads signed schedule records back from ConfigC bytes: each decode overload takes a reader and
 * fills a record the caller owns. Most overloads only name their fields for one shared variadic
 * helper, so the argument order there is the order on the wire. An error from the reader is handed
 * back unchanged, and the caller must then discard the record, as it may be partly filled.
 */
#pragma once

// Readers of the records users sign for the compute nodes, for the tests and the simulated nodes:
// the client itself only writes them. Fixed-width configuration only, as they are only signed.

#include "compiler_backend/program_file.h"
#include "compiler_backend/program_mir.h"
#include "encoding/serialize.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"

namespace vzk_runtime {

namespace schedule_readers_detail {
using Reader = encoding::Reader<encoding::ConfigC>;
using DecodeResult = platform::Result<void, encoding::DecodeError>;

// The fold over && reads left to right and stops at the first failure, whose error is what remains
// in result. If the third of four fields fails, the first two are already overwritten and the
// fourth is untouched.
template <class... Fields>
DecodeResult read_fields(Reader& r, Fields&... fields) {
  DecodeResult result;
  ((result = r.get(fields), result.has_value()) && ...);
  return result;
}
}  // namespace schedule_readers_detail

inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleStoreValue& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.inputs, out.permissions, out.receipt);
}
// store_id comes after inputs here, while ScheduleRetrieveValue reads it right after action_id; a
// swapped pair would take one field's bytes for the other's.
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleUpdateValue& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.inputs, out.store_id, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleDeleteValues& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.store_id);
}
// program_id precedes action_id, so action_id is not the first field in every record.
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleStoreProgram& out) {
  return schedule_readers_detail::read_fields(r, out.program_id, out.action_id, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleRetrieveValue& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.store_id, out.secret_id, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r,
                                                    ScheduleUpdatePermissions& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.store_id, out.permissions, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r,
                                                    ScheduleRetrievePermissions& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.store_id, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r,
                                                    ScheduleStoreEncryptedBlob& out) {
  return schedule_readers_detail::read_fields(r, out.action_id, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, ScheduleCompute& out) {
  return schedule_readers_detail::read_fields(r, out.result_parties, out.action_id, out.store_ids, out.inputs,
                                              out.bindings, out.receipt);
}
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r, SetValues& out) {
  return r.get(out.values);
}
// The program is decoded into a local and moved into a new body only once it has read in full, so
// a failed read leaves out as it was.
inline schedule_readers_detail::DecodeResult decode(schedule_readers_detail::Reader& r,
                                                    StoreProgramMessageBody& out) {
  compiler_backend::ProgramMIR program;
  if (auto ok = r.get(program); !ok) return ok;
  out = StoreProgramMessageBody(std::move(program));
  return {};
}

}  // namespace vzk_runtime
