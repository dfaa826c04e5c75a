#pragma once

#include <utility>

#include "basic_types/party_id.h"

namespace basic_types {

// A payload with the party that sent it. The sender comes from the transport that received the
// message, never from the payload; this record is never put on the wire.
template <class T>
struct PartyMessage {
  PartyId party;
  T message;

  PartyMessage(PartyId party, T message) : party(std::move(party)), message(std::move(message)) {}

  std::pair<PartyId, T> into_parts() && { return {std::move(party), std::move(message)}; }

  friend bool operator==(const PartyMessage&, const PartyMessage&) = default;
};

}  // namespace basic_types
