#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libp2p/keys.h"
#include "libp2p/peer_id.h"
#include "p2p_transport/private_key.h"
#include "platform/error.h"
#include "platform/result.h"

// Building, storing and reading node key pairs. A key file holds the base58 text of the libp2p
// protobuf private-key encoding. No error text produced here carries a seed, key text or secret
// key bytes.
namespace p2p_transport::keypair_utils {

// The secret key is the SHA-256 digest of the seed bytes, taken as they are.
platform::Result<libp2p::Keypair> create_keypair_from_seed(std::span<const std::uint8_t> seed);
// A fresh key pair from the operating system's random source.
libp2p::Keypair create_keypair();
platform::Result<std::string> keypair_to_base58(libp2p::Keypair keypair);
// Writes the base58 text (no line end) to `path`, creating or replacing it, readable by its owner
// only (mode 0600).
platform::Result<void> save_keypair(libp2p::Keypair keypair, const std::string& path);
// "Invalid base58" for text that is not base58; otherwise the key decoding error.
platform::Result<libp2p::Keypair> get_keypair_from_base58(std::string_view text);
// Reads the whole file as UTF-8, trims white space at both ends, then decodes it.
platform::Result<libp2p::Keypair> load_from_file(const std::string& path);
platform::Result<libp2p::Keypair> create_keypair_from_private_key(const PrivateKey& key);
platform::Result<libp2p::PeerId> create_peer_id_from_seed(std::span<const std::uint8_t> seed);
platform::Result<libp2p::PeerId> create_peer_id_from_private_key(const PrivateKey& key);
libp2p::PeerId get_peer_id_from_keypair(const libp2p::Keypair& keypair);

}  // namespace p2p_transport::keypair_utils
