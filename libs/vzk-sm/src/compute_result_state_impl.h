/*
 * Collects each node's map of output shares and rebuilds the clear outputs when the last node has
 * delivered. Unlike the dealer's state, it stores the maps still encoded, so a malformed share is
 * noticed only in the transition, on the last message. Any failure drops the state, and with it
 * the maps already gathered.
 */
#pragma once

// Definitions of the state templates; included only by the sources that instantiate them.

#include "vzk_sm/compute_result_state.h"

#include <utility>

#include "ludra_value/encrypted_to_clear.h"
#include "platform/error.h"
#include "sharer_parties.h"

namespace vzk_sm::sm::compute::result {

using state_machine::StateMachineError;

// party_count() must be read before the handle moves into waiting_; parties_ is then built from
// the moved handle and kept sorted for the binary search in is_member.
template <math::SafePrime T>
ComputeResultState<T>::ComputeResultState(SecretSharerHandle<T> secret_sharer)
    : waiting_{basic_types::PartyJar<EncodedValues>(secret_sharer->party_count()), std::move(secret_sharer)},
      parties_(detail::sorted_parties(waiting_.secret_sharer->parties())) {}

template <math::SafePrime T>
bool ComputeResultState<T>::is_completed() const {
  // Reaching the degree's minimum is not enough: at 3 parties and degree 1, two maps could fix a
  // line, but the third is awaited so that the shares can be checked against each other.
  return waiting_.partial_results.stored_party_count() == waiting_.secret_sharer->party_count();
}

template <math::SafePrime T>
auto ComputeResultState<T>::handle_message(ComputeResultState state, basic_types::PartyMessage<InputMessage> message)
    -> Step {
  using Output = state_machine::StateMachineStateOutput<ComputeResultState>;
  auto [sender, content] = std::move(message).into_parts();
  // An outsider is turned away before its content is touched, and the jar stays as it was.
  if (!detail::is_member(state.parties_, sender)) return Output::empty(std::move(state));
  auto outputs = std::move(std::get<InputMessage::SetPartyOutputs>(content.cases()));
  auto added = state.waiting_.partial_results.add_element(std::move(sender), std::move(outputs));
  if (!added) {
    return platform::fail(StateMachineError(platform::Error(to_string(added.error())).context("adding shares")));
  }
  return state_machine::advance_if_completed(std::move(state));
}

template <math::SafePrime T>
auto ComputeResultState<T>::try_next(ComputeResultState state) -> Step {
  return waiting_partial_results_transition(std::move(state));
}

template <math::SafePrime T>
auto ComputeResultState<T>::waiting_partial_results_transition(ComputeResultState state) -> Step {
  // With dealt_degree, shares that do not lie on a polynomial of the sharer's degree are refused:
  // at degree 1, shares 1, 1 and 2 from three nodes give an error, not a value.
  auto outputs = ludra_value::ludra_values_encrypted_to_ludra_values_clear<T>(
      std::move(state.waiting_.partial_results), *state.waiting_.secret_sharer, ludra_value::ShareCheck::dealt_degree);
  if (!outputs) return platform::fail(StateMachineError(platform::Error(outputs.error().to_string())));
  return state_machine::StateMachineStateOutput<ComputeResultState>::final_value(std::move(*outputs));
}

template <math::SafePrime T>
DefaultComputeResultStateMachine<T>::DefaultComputeResultStateMachine(ComputeResultState<T> initial)
    : machine_(std::move(initial)) {}

template <math::SafePrime T>
auto DefaultComputeResultStateMachine<T>::handle_message(Input message)
    -> platform::Result<Output, StateMachineError> {
  return machine_.handle_message(std::move(message));
}

}  // namespace vzk_sm::sm::compute::result
