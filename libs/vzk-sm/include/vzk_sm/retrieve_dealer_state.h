/*
 * Declares the state machine by which a client collects the nodes' parts of one stored value and
 * ends with the clear value. The typed state does the work through static functions that consume
 * it and return a step, a generic machine holds it, and a final wrapper exposes it without its
 * prime. Unlike the dealers that hand out values, it starts with nothing but the sharer.
 */
#pragma once

#include "basic_types/party_id.h"
#include "basic_types/party_jar.h"
#include "basic_types/party_message.h"
#include "ludra_value/clear.h"
#include "ludra_value/encrypted.h"
#include "math/modulus.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_state.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/retrieve_dealer_state_machine_dyn.h"
#include "vzk_sm/secret_sharer_handle.h"

namespace vzk_sm::sm::retrieve::dealer {

// Waits for every node's part of the value, still in wire form, then rebuilds it.
template <math::SafePrime T>
class RetrieveDealerState {
 public:
  using RecipientId = basic_types::PartyId;
  using InputMessage = RetrieveDealerStateMachineMessage;
  using OutputMessage = RetrieveDealerStateMachineMessage;
  using FinalResult = RestoredSecret;
  using Step = state_machine::StepResult<RetrieveDealerState>;

  // The state's one case.
  struct WaitingValues {
    // One encoded value per party, not a map by name: a machine retrieves a single value.
    basic_types::PartyJar<ludra_value::EncodedValue> party_values;
    SecretSharerHandle<T> secret_sharer;
  };

  // Explicit, so a bare sharer handle does not silently turn into a state.
  explicit RetrieveDealerState(SecretSharerHandle<T> secret_sharer);

  [[nodiscard]] bool is_completed() const;
  [[nodiscard]] const WaitingValues& waiting() const { return waiting_; }

  // Drops a message from outside the sharer's parties; keeps any other's part as it came.
  static Step handle_message(RetrieveDealerState state, basic_types::PartyMessage<InputMessage> message);
  // The argument is used up by the call; continue with the state inside the returned step.
  static Step try_next(RetrieveDealerState state);
  static Step waiting_values_transition(RetrieveDealerState state);

 private:
  WaitingValues waiting_;
  std::vector<basic_types::PartyId> parties_;  // ascending
};

// Final wrapper whose prime is fixed when it is built from an initial state, after which callers
// need only the base class.
template <math::SafePrime T>
class DefaultRetrieveDealerStateMachine final : public RetrieveDealerStateMachineDyn {
 public:
  explicit DefaultRetrieveDealerStateMachine(RetrieveDealerState<T> initial);
  platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) override;

 private:
  state_machine::StateMachine<RetrieveDealerState<T>> machine_;
};

// Must match the explicit instantiations that define these members; a prime missing there shows up
// as a link error.
extern template class RetrieveDealerState<math::U64SafePrime>;
extern template class RetrieveDealerState<math::U128SafePrime>;
extern template class RetrieveDealerState<math::U256SafePrime>;
extern template class DefaultRetrieveDealerStateMachine<math::U64SafePrime>;
extern template class DefaultRetrieveDealerStateMachine<math::U128SafePrime>;
extern template class DefaultRetrieveDealerStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::retrieve::dealer
