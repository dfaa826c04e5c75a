/*
 * Declares the state machine by which a result party gathers output shares and ends with a map of
 * named clear values. Messages pass from the prime-free wrapper into a generic machine, which
 * holds the typed state; the state's static functions take it by value and return the next step.
 * The sharer given at construction is the only input besides the messages.
 */
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_jar.h"
#include "basic_types/party_message.h"
#include "ludra_value/clear.h"
#include "math/modulus.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_state.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/compute_result_state_machine_dyn.h"
#include "vzk_sm/secret_sharer_handle.h"

namespace vzk_sm::sm::compute::result {

// Waits for every compute party's output shares, still in wire form, then rebuilds the outputs.
template <math::SafePrime T>
class ComputeResultState {
 public:
  using RecipientId = basic_types::PartyId;
  using InputMessage = ComputeResultStateMachineMessage;
  using OutputMessage = ComputeResultStateMachineMessage;
  using FinalResult = ComputeOutputs;
  using Step = state_machine::StepResult<ComputeResultState>;

  // The state's one case.
  struct WaitingPartialResults {
    // Shares stay encoded while they wait, so malformed content is not necessarily noticed on
    // arrival.
    basic_types::PartyJar<EncodedValues> partial_results;
    SecretSharerHandle<T> secret_sharer;
  };

  explicit ComputeResultState(SecretSharerHandle<T> secret_sharer);

  [[nodiscard]] bool is_completed() const;
  // Refers into this object, so the reference must not outlive the state or be kept once the state
  // is moved into a handler.
  [[nodiscard]] const WaitingPartialResults& waiting() const { return waiting_; }

  // Drops a message from outside the compute parties; keeps any other's shares as they came.
  static Step handle_message(ComputeResultState state, basic_types::PartyMessage<InputMessage> message);
  // Takes ownership of the state; pass it with a move to avoid copying the jar.
  static Step try_next(ComputeResultState state);
  static Step waiting_partial_results_transition(ComputeResultState state);

 private:
  WaitingPartialResults waiting_;
  std::vector<basic_types::PartyId> parties_;  // ascending
};

// Lets one pointer type stand for machines over different primes.
template <math::SafePrime T>
class DefaultComputeResultStateMachine final : public ComputeResultStateMachineDyn {
 public:
  explicit DefaultComputeResultStateMachine(ComputeResultState<T> initial);
  platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) override;

 private:
  state_machine::StateMachine<ComputeResultState<T>> machine_;
};

// Three primes are instantiated elsewhere, for the state and for its wrapper; a new one has to be
// added to both groups.
extern template class ComputeResultState<math::U64SafePrime>;
extern template class ComputeResultState<math::U128SafePrime>;
extern template class ComputeResultState<math::U256SafePrime>;
extern template class DefaultComputeResultStateMachine<math::U64SafePrime>;
extern template class DefaultComputeResultStateMachine<math::U128SafePrime>;
extern template class DefaultComputeResultStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::compute::result
