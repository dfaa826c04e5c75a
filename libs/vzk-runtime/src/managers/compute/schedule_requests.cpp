/*
 * Writes the compute schedule requests and two message bodies in their ConfigC wire form. Each
 * type has one write template that lists its fields, and a macro turns it into an encode overload
 * for the size counter and one for the real writer. The order of the put calls is the wire order,
 * and it differs between types, so changing it changes the encoded bytes.
 */
#include "vzk_runtime/managers/compute/schedule_requests.h"

#include "compiler_backend/program_file.h"
#include "compiler_backend/program_mir.h"

namespace vzk_runtime {

// The special members are defined here because ProgramMIR is a complete type in this file, which
// unique_ptr needs in order to destroy it. A default-constructed body holds no program.
StoreProgramMessageBody::StoreProgramMessageBody() = default;
StoreProgramMessageBody::StoreProgramMessageBody(compiler_backend::ProgramMIR program)
    : program_mir(std::make_unique<const compiler_backend::ProgramMIR>(std::move(program))) {}
// Declaring the moves removes the implicit copies, so a body can only be moved. The source is left
// with a null program_mir, which the writer below accepts.
StoreProgramMessageBody::StoreProgramMessageBody(StoreProgramMessageBody&&) noexcept = default;
StoreProgramMessageBody& StoreProgramMessageBody::operator=(StoreProgramMessageBody&&) noexcept = default;
StoreProgramMessageBody::~StoreProgramMessageBody() = default;

namespace {

template <class W>
void write(W& w, const ScheduleStoreValue& m) {
  w.put(m.action_id);
  w.put(m.inputs);
  w.put(m.permissions);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleUpdateValue& m) {
  w.put(m.action_id);
  w.put(m.inputs);
  w.put(m.store_id);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleDeleteValues& m) {
  w.put(m.action_id);
  w.put(m.store_id);
}
template <class W>
void write(W& w, const ScheduleStoreProgram& m) {
  // The program id comes before the action id here, unlike in most of the other requests.
  w.put(m.program_id);
  w.put(m.action_id);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleRetrieveValue& m) {
  w.put(m.action_id);
  w.put(m.store_id);
  w.put(m.secret_id);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleUpdatePermissions& m) {
  w.put(m.action_id);
  w.put(m.store_id);
  w.put(m.permissions);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleRetrievePermissions& m) {
  w.put(m.action_id);
  w.put(m.store_id);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleStoreEncryptedBlob& m) {
  w.put(m.action_id);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const ScheduleCompute& m) {
  // The result parties lead this request, ahead of the action id.
  w.put(m.result_parties);
  w.put(m.action_id);
  w.put(m.store_ids);
  w.put(m.inputs);
  w.put(m.bindings);
  w.put(m.receipt);
}
template <class W>
void write(W& w, const SetValues& m) {
  w.put(m.values);
}
template <class W>
void write(W& w, const StoreProgramMessageBody& m) {
  // A null program is written as a default ProgramMIR, so the encoded form is the same for an
  // absent program as for a default one and the null cannot be told from the bytes.
  if (m.program_mir) {
    w.put(*m.program_mir);
  } else {
    w.put(compiler_backend::ProgramMIR{});
  }
}

}  // namespace

// Both overloads run the same template, so the counted size and the written bytes cannot drift
// apart when a field is added.
#define TAVRIX_SCHEDULE_DEFINE_WRITER(Type)                                                            \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Type& value) { write(w, value); } \
  void encode(encoding::Writer<encoding::ConfigC>& w, const Type& value) { write(w, value); }

TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleStoreValue)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleUpdateValue)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleDeleteValues)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleStoreProgram)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleRetrieveValue)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleUpdatePermissions)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleRetrievePermissions)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleStoreEncryptedBlob)
TAVRIX_SCHEDULE_DEFINE_WRITER(ScheduleCompute)
TAVRIX_SCHEDULE_DEFINE_WRITER(SetValues)
TAVRIX_SCHEDULE_DEFINE_WRITER(StoreProgramMessageBody)
#undef TAVRIX_SCHEDULE_DEFINE_WRITER

}  // namespace vzk_runtime
