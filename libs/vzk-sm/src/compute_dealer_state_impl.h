/*
 * Gathers one set of blinding factor shares from each party of the sharer and, when the last set
 * is in, turns the client's clear values into one message of encrypted values per party. A message
 * passes the membership check, the decoder and the jar in that order, and the state is handed back
 * while parties are still awaited. The transition moves the values and the jar out of the state,
 * so a state can make it only once. The machine at the end wraps the state and carries it from
 * call to call.
 */
#pragma once

// Definitions of the state templates; included only by the sources that instantiate them.

#include "vzk_sm/compute_dealer_state.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/decoder.h"
#include "ludra_value/encodable_with_p.h"
#include "platform/concurrently.h"
#include "platform/error.h"
#include "sharer_parties.h"

namespace vzk_sm::sm::compute::dealer {

using basic_types::PartyId;
using state_machine::StateMachineError;

// The jar's size is read before secret_sharer is moved, which holds because braced initializers
// run left to right. parties_ reaches the sharer through waiting_, since the parameter is moved
// from by then, so waiting_ must stay declared before parties_.
template <math::SafePrime T>
ComputeDealerState<T>::ComputeDealerState(Values values, SecretSharerHandle<T> secret_sharer)
    : waiting_{basic_types::PartyJar<Shares>(secret_sharer->party_count()), std::move(values),
               std::move(secret_sharer)},
      parties_(detail::sorted_parties(waiting_.secret_sharer->parties())) {}

template <math::SafePrime T>
bool ComputeDealerState<T>::is_completed() const {
  // Parties are counted, not shares: of three parties the third accepted one completes the state,
  // even if its map of shares is empty.
  return waiting_.blinding_factor_shares.stored_party_count() == waiting_.secret_sharer->party_count();
}

// The state comes in by value and goes back only inside the output. A failure returns without it,
// so one bad message from a member ends the exchange, while an outsider's message gives the state
// back unchanged.
template <math::SafePrime T>
auto ComputeDealerState<T>::handle_message(ComputeDealerState state, basic_types::PartyMessage<InputMessage> message)
    -> Step {
  using Output = state_machine::StateMachineStateOutput<ComputeDealerState>;
  auto [sender, content] = std::move(message).into_parts();
  if (!detail::is_member(state.parties_, sender)) return Output::empty(std::move(state));

  // Decoding runs before the jar sees the sender, so a member that already delivered and now sends
  // an undecodable share gets the decoding error, not the duplicate one.
  auto decoded = ludra_value::Decoder<T>::decode(content.party_shares());
  if (!decoded) {
    return platform::fail(StateMachineError(platform::Error(decoded.error().to_string()).context("share decoding")));
  }
  // The encoded form is dropped here so that it does not stay in memory while the last message
  // goes on to encrypt the values.
  content = {};

  auto added = state.waiting_.blinding_factor_shares.add_element(std::move(sender), std::move(*decoded));
  if (!added) {
    return platform::fail(StateMachineError(platform::Error(to_string(added.error())).context("adding shares")));
  }
  return state_machine::advance_if_completed(std::move(state));
}

template <math::SafePrime T>
auto ComputeDealerState<T>::try_next(ComputeDealerState state) -> Step {
  return transition_waiting_blinding_factor_shares(std::move(state));
}

template <math::SafePrime T>
auto ComputeDealerState<T>::transition_waiting_blinding_factor_shares(ComputeDealerState state) -> Step {
  // A reference into state, which lives until this call returns: the sharer can be lent to the
  // helper while the values and the jar are moved out beside it.
  auto& waiting = state.waiting_;
  auto messages = create_set_values_messages(std::move(waiting.values), *waiting.secret_sharer,
                                             std::move(waiting.blinding_factor_shares));
  if (!messages) return platform::fail(std::move(messages.error()));
  return state_machine::StateMachineStateOutput<ComputeDealerState>::final_value(std::move(*messages));
}

template <math::SafePrime T>
auto ComputeDealerState<T>::create_set_values_messages(Values values, const shamir::ShamirSecretSharer<T>& sharer,
                                                       basic_types::PartyJar<Shares> shares)
    -> platform::Result<FinalResult, StateMachineError> {
  // Taken before the move below empties values. It later decides on threads: 63 values are encoded
  // without them, 64 with them.
  const std::size_t values_count = values.size();
  auto encrypted = ludra_value::ludra_values_clear_to_ludra_values_encrypted<T>(std::move(values), sharer,
                                                                                std::move(shares));
  if (!encrypted) {
    return platform::fail(
        StateMachineError(platform::Error("failed to create encrypted values: " + encrypted.error().to_string())));
  }
  auto by_party = std::move(*encrypted).into_hash_map();
  // Every party gets a message, an empty one when it has no values: the nodes wait for it. Each
  // party's values are encoded on a thread of their own: the parties' forms are independent.
  const auto parties = sharer.parties();
  // Slots follow the order of sharer.parties(). A party that by_party lacks keeps its default
  // empty map, which is encoded like the others.
  std::vector<std::unordered_map<std::string, ludra_value::EncryptedValue<T>>> party_values(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (auto at = by_party.find(parties[i]); at != by_party.end()) party_values[i] = std::move(at->second);
  }
  // The optional lets all slots exist before any result does. Call i writes slot i alone, so the
  // calls need no lock.
  std::vector<std::optional<platform::Result<vzk_sm::EncodedValues, ludra_value::EncodingError>>> encoded(
      parties.size());
  platform::run_concurrently(
      parties.size(), [&](std::size_t i) { encoded[i] = ludra_value::EncodableWithP<T>::encode(party_values[i]); },
      detail::worth_a_thread(values_count));
  FinalResult list;
  list.reserve(parties.size());
  // The first failure in party order is the one reported, whichever call ended first, and no
  // partial list is returned.
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (!*encoded[i]) {
      return platform::fail(StateMachineError(platform::Error("encoding error: " + encoded[i]->error().to_string())));
    }
    list.emplace_back(state_machine::Recipient<PartyId>::single(parties[i]),
                      OutputMessage::set_values(std::move(**encoded[i])));
  }
  return list;
}

template <math::SafePrime T>
DefaultComputeDealerStateMachine<T>::DefaultComputeDealerStateMachine(ComputeDealerState<T> initial)
    : machine_(std::move(initial)) {}

template <math::SafePrime T>
auto DefaultComputeDealerStateMachine<T>::handle_message(Input message)
    -> platform::Result<Output, StateMachineError> {
  return machine_.handle_message(std::move(message));
}

}  // namespace vzk_sm::sm::compute::dealer
