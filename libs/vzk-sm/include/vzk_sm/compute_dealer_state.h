/*
 * Declares the state machine with which a dealer turns clear inputs into per-party messages once
 * the blinding-factor shares are in. A typed state, fixed to one prime, takes a message by value
 * along with itself and returns a step; a generic machine holds that state, and a final wrapper
 * puts it behind an interface that does not mention the prime. The clear values and the sharer are
 * given at construction, so shares are the only thing that arrives later.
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
#include "math/ring_tuple.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_state.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/compute_dealer_state_machine_dyn.h"
#include "vzk_sm/secret_sharer_handle.h"

namespace vzk_sm::sm::compute::dealer {

// Waits for every compute node's blinding-factor shares, then deals the computation's inputs: one
// `SetValues` message per party of the sharer, ending the machine.
template <math::SafePrime T>
class ComputeDealerState {
 public:
  using RecipientId = basic_types::PartyId;
  using InputMessage = ComputeDealerStateMachineMessage;
  using OutputMessage = compute::ComputeComputeStateMachineMessage;
  using FinalResult = ComputeDealerFinalResult;
  using Shares = std::unordered_map<std::string, std::vector<math::RingTuple<typename T::SophiePrime>>>;
  using Values = std::unordered_map<std::string, ludra_value::ClearValue>;
  using Step = state_machine::StepResult<ComputeDealerState>;

  // The state's one case.
  struct WaitingBlindingFactorShares {
    // Holds shares already decoded into ring tuples, unlike the input message, which carries them
    // encoded.
    basic_types::PartyJar<Shares> blinding_factor_shares;
    Values values;
    // A shared pointer to a const sharer: copying the state shares the sharer and does not
    // duplicate it.
    SecretSharerHandle<T> secret_sharer;
  };

  ComputeDealerState(Values values, SecretSharerHandle<T> secret_sharer);

  [[nodiscard]] bool is_completed() const;
  [[nodiscard]] const WaitingBlindingFactorShares& waiting() const { return waiting_; }

  // Drops a message from outside the sharer's parties, decodes the shares of any other on arrival.
  static Step handle_message(ComputeDealerState state, basic_types::PartyMessage<InputMessage> message);
  // Consumes the state and hands back a step, so a caller goes on with what is returned and not
  // with the argument.
  static Step try_next(ComputeDealerState state);
  static Step transition_waiting_blinding_factor_shares(ComputeDealerState state);
  // Depends on its arguments alone, with no access to a state object; the values and the jar are
  // taken by value and can be moved in.
  static platform::Result<FinalResult, state_machine::StateMachineError> create_set_values_messages(
      Values values, const shamir::ShamirSecretSharer<T>& sharer, basic_types::PartyJar<Shares> shares);

 private:
  WaitingBlindingFactorShares waiting_;
  std::vector<basic_types::PartyId> parties_;  // ascending
};

// Hides the prime from callers, who hold it through the base class and its virtual
// `handle_message`.
template <math::SafePrime T>
class DefaultComputeDealerStateMachine final : public ComputeDealerStateMachineDyn {
 public:
  explicit DefaultComputeDealerStateMachine(ComputeDealerState<T> initial);
  platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) override;

 private:
  state_machine::StateMachine<ComputeDealerState<T>> machine_;
};

// Stops including files from instantiating these themselves. The members are only declared here,
// so another prime needs its own explicit instantiation or it will not link.
extern template class ComputeDealerState<math::U64SafePrime>;
extern template class ComputeDealerState<math::U128SafePrime>;
extern template class ComputeDealerState<math::U256SafePrime>;
extern template class DefaultComputeDealerStateMachine<math::U64SafePrime>;
extern template class DefaultComputeDealerStateMachine<math::U128SafePrime>;
extern template class DefaultComputeDealerStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::compute::dealer
