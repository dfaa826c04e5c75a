/*
 * Serves both storing and updating: it waits for blinding factor shares from all parties of the
 * sharer, then encrypts the client's values and addresses each party's part to it. Op only chooses
 * the message types, so the two operations cannot drift apart in behaviour. Shares are decoded on
 * arrival, which reports a malformed one at once, while disagreement between parties shows only in
 * the transition. The state travels by value through each step and survives a call only if the
 * output carries it.
 */
#pragma once

// Definitions of the state templates; included only by the sources that instantiate them.

#include "vzk_sm/value_dealer_state.h"

#include <optional>
#include <utility>
#include <vector>

#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "math/encoded_modular_number.h"
#include "platform/concurrently.h"
#include "platform/error.h"
#include "sharer_parties.h"

namespace vzk_sm::sm {

using basic_types::PartyId;
using state_machine::StateMachineError;

// Three things hang on order here: the count is read before the handle is moved, the sharer is
// reached through waiting_ afterwards, and waiting_ must therefore be initialized before parties_.
template <class Op, math::SafePrime T>
ValueDealerState<Op, T>::ValueDealerState(Values values, SecretSharerHandle<T> secret_sharer)
    : waiting_{basic_types::PartyJar<Shares>(secret_sharer->party_count()), std::move(values),
               std::move(secret_sharer)},
      parties_(detail::sorted_parties(waiting_.secret_sharer->parties())) {}

template <class Op, math::SafePrime T>
bool ValueDealerState<Op, T>::is_completed() const {
  // A party that sent an empty map counts as delivered; whether its factors suffice is left to the
  // encryption.
  return waiting_.blinding_factor_shares.stored_party_count() == waiting_.secret_sharer->party_count();
}

template <class Op, math::SafePrime T>
auto ValueDealerState<Op, T>::handle_message(ValueDealerState state, basic_types::PartyMessage<InputMessage> message)
    -> Step {
  using Output = state_machine::StateMachineStateOutput<ValueDealerState>;
  auto [sender, content] = std::move(message).into_parts();
  if (!detail::is_member(state.parties_, sender)) return Output::empty(std::move(state));

  // Filled completely before the jar is touched, so a list that fails halfway never leaves part of
  // a party's shares in the jar.
  Shares decoded;
  // Points into content, so it must not be read after content is cleared below.
  const auto& encoded = content.blinding_factors();
  decoded.reserve(encoded.size());
  for (const auto& [name, list] : encoded) {
    // An empty list stands for no factors, as a missing one does; plain secrets take none, so most
    // are empty.
    if (list.empty()) continue;
    // The entry is created only after the empty check, so decoded has no names with empty lists.
    auto& tuples = decoded[name];
    tuples.reserve(list.size());
    for (const auto& tuple : list) {
      // Decodes against SophiePrime, the modulus of the blinding factors, not the prime T of the
      // values. A tuple tagged with the modulus of T fails here with "modulo mismatch".
      auto ring = tuple.template try_decode<typename T::SophiePrime>();
      if (!ring) return platform::fail(StateMachineError(platform::Error("decode error: " + to_string(ring.error()))));
      tuples.push_back(std::move(*ring));
    }
  }
  content = {};

  // The duplicate check happens inside the jar, after decoding; a repeated but well-formed message
  // fails here.
  auto added = state.waiting_.blinding_factor_shares.add_element(std::move(sender), std::move(decoded));
  if (!added) {
    return platform::fail(StateMachineError(platform::Error(to_string(added.error())).context("adding shares")));
  }
  return state_machine::advance_if_completed(std::move(state));
}

template <class Op, math::SafePrime T>
auto ValueDealerState<Op, T>::try_next(ValueDealerState state) -> Step {
  return transition_waiting_blinding_factor_shares(std::move(state));
}

template <class Op, math::SafePrime T>
auto ValueDealerState<Op, T>::transition_waiting_blinding_factor_shares(ValueDealerState state) -> Step {
  // The values and the jar are moved out through this reference while the sharer is only borrowed;
  // state owns it and outlives the helper's call.
  auto& waiting = state.waiting_;
  auto messages = create_set_values_messages(std::move(waiting.values), *waiting.secret_sharer,
                                             std::move(waiting.blinding_factor_shares));
  if (!messages) return platform::fail(std::move(messages.error()));
  return state_machine::StateMachineStateOutput<ValueDealerState>::final_value(std::move(*messages));
}

template <class Op, math::SafePrime T>
auto ValueDealerState<Op, T>::create_set_values_messages(Values values, const shamir::ShamirSecretSharer<T>& sharer,
                                                         basic_types::PartyJar<Shares> shares)
    -> platform::Result<FinalResult, StateMachineError> {
  // The thread decision needs the number of values, and values is moved on the next line.
  const std::size_t values_count = values.size();
  auto encrypted = ludra_value::ludra_values_clear_to_ludra_values_encrypted<T>(std::move(values), sharer,
                                                                                std::move(shares));
  if (!encrypted) {
    return platform::fail(
        StateMachineError(platform::Error("failed to create encrypted values: " + encrypted.error().to_string())));
  }
  // Each party's values are encoded on a thread of their own: the parties' forms are independent.
  auto parties = std::move(*encrypted).into_elements();
  // Sized up front so that call i can write slot i without a lock and no slot moves during the
  // calls.
  std::vector<std::optional<platform::Result<vzk_sm::EncodedValues, ludra_value::EncodingError>>> encoded(
      parties.size());
  platform::run_concurrently(
      parties.size(), [&](std::size_t i) { encoded[i] = ludra_value::EncodableWithP<T>::encode(parties[i].second); },
      detail::worth_a_thread(values_count));
  FinalResult list;
  list.reserve(parties.size());
  // Only parties present in the encrypted result get a message, so with no values to deal the list
  // is empty. The compute dealer differs: it writes to each party in any case. An encoding failure
  // discards the messages built so far.
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (!*encoded[i]) {
      return platform::fail(StateMachineError(platform::Error("encoding error: " + encoded[i]->error().to_string())));
    }
    // The party's id can be moved out because nothing reads parties[i] after this.
    list.emplace_back(state_machine::Recipient<PartyId>::single(std::move(parties[i].first)),
                      OutputMessage::set_values(std::move(**encoded[i])));
  }
  return list;
}

template <class Op, math::SafePrime T>
DefaultValueDealerStateMachine<Op, T>::DefaultValueDealerStateMachine(ValueDealerState<Op, T> initial)
    : machine_(std::move(initial)) {}

template <class Op, math::SafePrime T>
auto DefaultValueDealerStateMachine<Op, T>::handle_message(typename Base::Input message)
    -> platform::Result<typename Base::Output, StateMachineError> {
  return machine_.handle_message(std::move(message));
}

}  // namespace vzk_sm::sm
