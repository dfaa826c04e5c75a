#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/keys.h"
#include "libp2p/peer_id.h"
#include "libp2p/stream.h"
#include "platform/result.h"

namespace libp2p {

// The protocol id under which the Noise security handshake is negotiated.
inline constexpr std::string_view kNoiseProtocolId = "/noise";
// Every Noise message is at most this long on the wire (it carries a 2-byte length prefix).
inline constexpr std::size_t kNoiseMaxFrame = 65535;
inline constexpr std::size_t kNoiseTagSize = 16;
inline constexpr std::size_t kNoiseMaxPlaintext = kNoiseMaxFrame - kNoiseTagSize;
// The identity key, its signature and a few extension strings fit easily; a larger handshake
// message is refused rather than buffered.
inline constexpr std::size_t kNoiseMaxHandshakeMessage = 8192;

enum class NoiseError {
  StreamFailed,         // the stream beneath failed
  UnexpectedEof,        // the peer closed the connection during the handshake
  HandshakeTooLarge,    // a handshake message longer than we accept
  MalformedMessage,     // a handshake message of the wrong length
  DecryptFailed,        // authentication of an encrypted message failed
  LowOrderPoint,        // a Diffie-Hellman result of all zeros (a low-order X25519 point)
  InvalidPayload,       // the handshake payload is not a valid protobuf message
  InvalidIdentityKey,   // the identity key is missing or not a supported public key
  InvalidSignature,     // the identity key did not sign the peer's static Noise key
  PeerIdMismatch,       // the peer authenticated as another peer than the one dialled
  NonceExhausted,       // a cipher state ran out of nonces
  CipherFailed,         // the cipher library could not seal or open a message (out of memory)
};

std::string_view to_string(NoiseError e);

template <class T>
using NoiseResult = platform::Result<T, NoiseError>;

enum class NoiseRole { Initiator, Responder };

// A Noise-secured channel: every write is sent as encrypted frames of at most 65535 bytes, every
// read authenticates and decrypts. A frame that fails to decrypt ends the channel with a protocol
// error.
class NoiseStream;

// Runs the XX handshake over `inner` with the libp2p payload (identity key and the signature over
// the static Noise key). The initiator passes the peer id it dialled and the handshake fails when
// the responder authenticates as any other peer; the responder may pass one as well.
boost::asio::awaitable<NoiseResult<std::unique_ptr<NoiseStream>>> noise_handshake(
    StreamPtr inner, Keypair identity, NoiseRole role, std::optional<PeerId> expected_remote = std::nullopt);

class NoiseStream final : public Stream {
 public:
  struct CipherKeys;  // the two cipher states after the handshake (defined in the source)
  NoiseStream(StreamPtr inner, std::unique_ptr<CipherKeys> keys, PeerId remote_peer, PublicKey remote_key);
  ~NoiseStream() override;

  boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  boost::asio::awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override;
  boost::asio::awaitable<StreamResult<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                          PiecesReleased* released) override;
  boost::asio::awaitable<StreamResult<void>> close_write() override;
  void reset() override;
  boost::asio::any_io_executor get_executor() const override;

  [[nodiscard]] const PeerId& remote_peer() const { return remote_peer_; }
  [[nodiscard]] const PublicKey& remote_public_key() const { return remote_key_; }
  [[nodiscard]] Stream& inner() { return *inner_; }

 private:
  // Room for more ciphertext behind what is buffered (see noise.cpp).
  std::span<std::uint8_t> raw_room();
  // Decrypts whole frames already read straight into `room` while each fits; the bytes written.
  std::size_t decrypt_ready(std::span<std::uint8_t> room);

  StreamPtr inner_;
  std::unique_ptr<CipherKeys> keys_;
  PeerId remote_peer_;
  PublicKey remote_key_;
  // Ciphertext read from the inner stream but not yet decrypted: raw_[raw_begin_, raw_end_). It
  // holds a few frames, so that one read takes what a bulk sender has queued.
  static constexpr std::size_t kRawFrames = 4;
  std::vector<std::uint8_t> raw_;
  std::size_t raw_begin_ = 0;
  std::size_t raw_end_ = 0;
  // Decrypted bytes not yet handed to the reader: plain_[plain_begin_, plain_end_).
  std::vector<std::uint8_t> plain_;
  std::size_t plain_begin_ = 0;
  std::size_t plain_end_ = 0;
  bool failed_ = false;
  std::unique_ptr<std::uint8_t[]> out_;  // sealed frames of the write in progress
};

}  // namespace libp2p
