#pragma once

#include "basic_types/party_id.h"
#include "libp2p/peer_id.h"
#include "p2p_transport/p2p_error.h"
#include "platform/result.h"

// A party reached over the transport is named by exactly the bytes of its peer id.
namespace p2p_transport {

basic_types::PartyId from_peer_id(const libp2p::PeerId& peer);
// Fails with `P2PError::InvalidPeerId` when the bytes are not a peer id.
platform::Result<libp2p::PeerId, P2PError> to_peer_id(basic_types::PartyId party);

}  // namespace p2p_transport
