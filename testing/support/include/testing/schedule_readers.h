#pragma once

// Readers of the records users sign for the compute nodes, for the tests and the simulated nodes:
// the client itself only writes them. Fixed-width configuration only, as they are only signed.
// Compiled once in tavrix::schedule_readers: reading programs and typed values is costly to build.

#include "encoding/serialize.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"
#include "vzk_runtime/managers/compute/set_values.h"

namespace vzk_runtime {

#define TAVRIX_SCHEDULE_DECLARE_READER(Type) \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigC>& r, Type& out);

TAVRIX_SCHEDULE_DECLARE_READER(ScheduleStoreValue)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleUpdateValue)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleDeleteValues)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleStoreProgram)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleRetrieveValue)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleUpdatePermissions)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleRetrievePermissions)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleStoreEncryptedBlob)
TAVRIX_SCHEDULE_DECLARE_READER(ScheduleCompute)
TAVRIX_SCHEDULE_DECLARE_READER(SetValues)
TAVRIX_SCHEDULE_DECLARE_READER(StoreProgramMessageBody)
#undef TAVRIX_SCHEDULE_DECLARE_READER

}  // namespace vzk_runtime
