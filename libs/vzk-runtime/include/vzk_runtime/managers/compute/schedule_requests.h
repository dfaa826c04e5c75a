#pragma once

// The records a user signs for the compute nodes: the nine schedule requests, the values the
// compute dealer supplies to one node and the program upload. They exist on the wire only as the
// signed bytes of an AuthenticationMessage (fixed-width configuration); the client never reads
// them back, so only their writers live here.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "basic_types/program_bindings.h"
#include "encoding/serialize.h"
#include "ludra_value/encrypted.h"
#include "ludra_value/ludra_type.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/permissions.h"

namespace compiler_backend {
class ProgramMIR;
}

namespace vzk_runtime {

// Name and type of each value a request brings, written in the map's own iteration order: the
// signature covers whatever order was written.
using InputTypes = std::unordered_map<std::string, ludra_value::LudraType>;

struct ScheduleStoreValue {
  boost::uuids::uuid action_id{};
  InputTypes inputs;
  Permissions permissions;
  PaymentReceipt receipt;
};

struct ScheduleUpdateValue {
  boost::uuids::uuid action_id{};
  InputTypes inputs;
  boost::uuids::uuid store_id{};
  PaymentReceipt receipt;
};

// Deleting is not paid for.
struct ScheduleDeleteValues {
  boost::uuids::uuid action_id{};
  boost::uuids::uuid store_id{};

  static ScheduleDeleteValues make(boost::uuids::uuid action_id, boost::uuids::uuid store_id) {
    return {action_id, store_id};
  }
};

// The program follows later in a StoreProgramMessageBody.
struct ScheduleStoreProgram {
  std::string program_id;
  boost::uuids::uuid action_id{};
  PaymentReceipt receipt;
};

struct ScheduleRetrieveValue {
  boost::uuids::uuid action_id{};
  boost::uuids::uuid store_id{};
  std::string secret_id;
  PaymentReceipt receipt;
};

struct ScheduleUpdatePermissions {
  boost::uuids::uuid action_id{};
  boost::uuids::uuid store_id{};
  Permissions permissions;
  PaymentReceipt receipt;
};

struct ScheduleRetrievePermissions {
  boost::uuids::uuid action_id{};
  boost::uuids::uuid store_id{};
  PaymentReceipt receipt;
};

// The blob follows later, one signed byte sequence per node.
struct ScheduleStoreEncryptedBlob {
  boost::uuids::uuid action_id{};
  PaymentReceipt receipt;
};

struct ScheduleCompute {
  std::vector<basic_types::PartyId> result_parties;  // the parties bound to the program's outputs
  boost::uuids::uuid action_id{};
  std::vector<boost::uuids::uuid> store_ids;
  InputTypes inputs;
  basic_types::ProgramBindings bindings;
  PaymentReceipt receipt;
};

// One node's share or particle of each value supplied with a computation, by name.
struct SetValues {
  std::unordered_map<std::string, ludra_value::EncodedValue> values;
};

// The program upload. The program sits behind a pointer so that this header does not pull in the
// program model; a default or moved-from body writes an empty program.
struct StoreProgramMessageBody {
  std::unique_ptr<const compiler_backend::ProgramMIR> program_mir;

  StoreProgramMessageBody();
  explicit StoreProgramMessageBody(compiler_backend::ProgramMIR program);
  StoreProgramMessageBody(StoreProgramMessageBody&&) noexcept;
  StoreProgramMessageBody& operator=(StoreProgramMessageBody&&) noexcept;
  ~StoreProgramMessageBody();
};

#define TAVRIX_SCHEDULE_DECLARE_WRITER(Type)                                      \
  void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const Type& value); \
  void encode(::encoding::Writer<::encoding::ConfigC>& w, const Type& value);

TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleStoreValue)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleUpdateValue)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleDeleteValues)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleStoreProgram)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleRetrieveValue)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleUpdatePermissions)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleRetrievePermissions)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleStoreEncryptedBlob)
TAVRIX_SCHEDULE_DECLARE_WRITER(ScheduleCompute)
TAVRIX_SCHEDULE_DECLARE_WRITER(SetValues)
TAVRIX_SCHEDULE_DECLARE_WRITER(StoreProgramMessageBody)
#undef TAVRIX_SCHEDULE_DECLARE_WRITER

}  // namespace vzk_runtime
