/*
 * Gathers one encoded share of a single value from each node and rebuilds the clear value once all
 * have delivered. Shares are stored as they arrive, so a share of another prime is accepted at
 * first and fails the conversion on the last message. An outsider's message leaves the state as it
 * was, while a duplicate or a failed conversion loses it.
 */
#pragma once

// Definitions of the state templates; included only by the sources that instantiate them.

#include "vzk_sm/retrieve_dealer_state.h"

#include <utility>

#include "ludra_value/encrypted_to_clear.h"
#include "platform/error.h"
#include "sharer_parties.h"

namespace vzk_sm::sm::retrieve::dealer {

using state_machine::StateMachineError;

// The first braced initializer reads the handle that the second one moves, so their order matters.
// parties_ goes through waiting_ for the same reason.
template <math::SafePrime T>
RetrieveDealerState<T>::RetrieveDealerState(SecretSharerHandle<T> secret_sharer)
    : waiting_{basic_types::PartyJar<ludra_value::EncodedValue>(secret_sharer->party_count()),
               std::move(secret_sharer)},
      parties_(detail::sorted_parties(waiting_.secret_sharer->parties())) {}

template <math::SafePrime T>
bool RetrieveDealerState<T>::is_completed() const {
  // All parties must answer, even when fewer shares would fix the polynomial; one silent node
  // keeps the machine waiting.
  return waiting_.party_values.stored_party_count() == waiting_.secret_sharer->party_count();
}

template <math::SafePrime T>
auto RetrieveDealerState<T>::handle_message(RetrieveDealerState state, basic_types::PartyMessage<InputMessage> message)
    -> Step {
  using Output = state_machine::StateMachineStateOutput<RetrieveDealerState>;
  auto [sender, content] = std::move(message).into_parts();
  if (!detail::is_member(state.parties_, sender)) return Output::empty(std::move(state));
  auto value = std::move(std::get<InputMessage::LudraValues>(content.cases()));
  // A second share from the same party is refused even if it equals the first. The error return
  // does not carry the state, so the shares gathered so far are lost.
  auto added = state.waiting_.party_values.add_element(std::move(sender), std::move(value));
  if (!added) {
    return platform::fail(StateMachineError(platform::Error(to_string(added.error())).context("adding shares")));
  }
  return state_machine::advance_if_completed(std::move(state));
}

template <math::SafePrime T>
auto RetrieveDealerState<T>::try_next(RetrieveDealerState state) -> Step {
  return waiting_values_transition(std::move(state));
}

template <math::SafePrime T>
auto RetrieveDealerState<T>::waiting_values_transition(RetrieveDealerState state) -> Step {
  // Retrieved values come back as the client dealt them.
  auto value = ludra_value::ludra_value_encrypted_to_ludra_value_clear<T>(
      std::move(state.waiting_.party_values), *state.waiting_.secret_sharer, ludra_value::ShareCheck::dealt_degree);
  if (!value) {
    // The conversion's text is appended to the prefix in one error with no separate cause, such as
    // "error converting ludra value: modulo mismatch". Tests compare this text.
    return platform::fail(
        StateMachineError(platform::Error("error converting ludra value: " + value.error().to_string())));
  }
  return state_machine::StateMachineStateOutput<RetrieveDealerState>::final_value(RestoredSecret{std::move(*value)});
}

template <math::SafePrime T>
DefaultRetrieveDealerStateMachine<T>::DefaultRetrieveDealerStateMachine(RetrieveDealerState<T> initial)
    : machine_(std::move(initial)) {}

// The wrapper's machine_ keeps the state between calls; once a value is delivered, further
// messages are answered with an error.
template <math::SafePrime T>
auto DefaultRetrieveDealerStateMachine<T>::handle_message(Input message)
    -> platform::Result<Output, StateMachineError> {
  return machine_.handle_message(std::move(message));
}

}  // namespace vzk_sm::sm::retrieve::dealer
