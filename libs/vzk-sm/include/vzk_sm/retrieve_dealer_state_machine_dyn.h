#pragma once

// The retrieve dealer machine seen without its prime: what the client's actions hold.

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "ludra_value/clear.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_error.h"
#include "vzk_sm/retrieve_messages.h"

namespace vzk_sm::sm::retrieve::dealer {

// The value a retrieve machine rebuilt; whoever holds it owns it.
struct RestoredSecret {
  ludra_value::ClearValue value;
};

// Holds a retrieve machine without knowing its prime.
class RetrieveDealerStateMachineDyn {
 public:
  using Input = basic_types::PartyMessage<RetrieveDealerStateMachineMessage>;
  using Output =
      state_machine::StateMachineOutput<basic_types::PartyId, RetrieveDealerStateMachineMessage, RestoredSecret>;

  virtual ~RetrieveDealerStateMachineDyn() = default;
  virtual platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) = 0;
};

}  // namespace vzk_sm::sm::retrieve::dealer
