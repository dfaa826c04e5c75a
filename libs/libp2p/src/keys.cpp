/*
 * Reads, writes and uses Ed25519 key pairs through libsodium. Decoding goes from the protobuf
 * message through read_key_message into from_bytes or from_secret, which check lengths before
 * libsodium touches the buffers; encoding goes through write_key_message. Key generation, signing
 * and verifying run detail::ensure_sodium first. The seed, the expanded key and the write buffer
 * are wiped after use, and so is the secret of a Keypair on move and destruction.
 */
#include "libp2p/keys.h"

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "sodium_init.h"

namespace libp2p {

std::string_view to_string(KeyError e) {
  switch (e) {
    case KeyError::MalformedProtobuf: return "key decoding failed: malformed protobuf key";
    case KeyError::UnsupportedKeyType: return "key decoding failed: unsupported key type";
    case KeyError::InvalidKeyLength: return "key decoding failed: invalid key length";
    case KeyError::InvalidPublicKey: return "key decoding failed: invalid Ed25519 public key";
    case KeyError::KeyPairMismatch: return "key decoding failed: public key does not match the secret key";
  }
  return "key decoding failed";
}

namespace {

// The data is a view into the caller's bytes and must not outlive them.
struct KeyMessage {
  std::uint32_t type;
  std::string_view data;
};

// Both fields are required; anything else in the message is refused so that one key has one
// encoding.
platform::Result<KeyMessage, KeyError> read_key_message(std::span<const std::uint8_t> bytes) {
  // protozero throws on broken input; the catch below turns that into MalformedProtobuf, so
  // callers deal with error results alone.
  try {
    protozero::pbf_reader reader(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<std::int32_t> type;
    std::optional<std::string_view> data;
    while (reader.next()) {
      switch (reader.tag_and_type()) {
        // The case matches field number and wire type together, so field 1 in another wire type
        // ends up in default.
        case protozero::tag_and_type(1, protozero::pbf_wire_type::varint):
          if (type) return platform::fail(KeyError::MalformedProtobuf);
          type = reader.get_enum();
          break;
        case protozero::tag_and_type(2, protozero::pbf_wire_type::length_delimited): {
          if (data) return platform::fail(KeyError::MalformedProtobuf);
          auto view = reader.get_view();
          data = std::string_view(view.data(), view.size());
          break;
        }
        default:
          return platform::fail(KeyError::MalformedProtobuf);
      }
    }
    if (!type || !data) return platform::fail(KeyError::MalformedProtobuf);
    // Checked after the loop, so a message lacking its data is malformed whatever its type says.
    if (*type != static_cast<std::int32_t>(KeyType::Ed25519)) return platform::fail(KeyError::UnsupportedKeyType);
    return KeyMessage{static_cast<std::uint32_t>(*type), *data};
  } catch (const protozero::exception&) {
    return platform::fail(KeyError::MalformedProtobuf);
  }
}

std::vector<std::uint8_t> write_key_message(std::span<const std::uint8_t> data) {
  std::string buffer;
  {
    protozero::pbf_writer writer(buffer);
    writer.add_enum(1, static_cast<std::int32_t>(KeyType::Ed25519));
    writer.add_bytes(2, reinterpret_cast<const char*>(data.data()), data.size());
  }
  std::vector<std::uint8_t> out(buffer.begin(), buffer.end());
  // The buffer can hold a secret key, and std::string does not clear its memory on release.
  sodium_memzero(buffer.data(), buffer.size());
  return out;
}

}  // namespace

platform::Result<PublicKey, KeyError> PublicKey::from_bytes(std::span<const std::uint8_t> bytes) {
  detail::ensure_sodium();
  if (bytes.size() != kSize) return platform::fail(KeyError::InvalidKeyLength);
  // The length is checked first, as this call reads a fixed 32 bytes. It rejects points off the
  // curve and those of small order.
  if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return platform::fail(KeyError::InvalidPublicKey);
  std::array<std::uint8_t, kSize> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return PublicKey(copy);
}

platform::Result<PublicKey, KeyError> PublicKey::decode_protobuf(std::span<const std::uint8_t> bytes) {
  auto message = read_key_message(bytes);
  if (!message) return platform::fail(message.error());
  return from_bytes({reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size()});
}

std::vector<std::uint8_t> PublicKey::encode_protobuf() const { return write_key_message(bytes_); }

bool PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  detail::ensure_sodium();
  // libsodium reads a fixed number of signature bytes, so a short span must not get that far.
  if (signature.size() != kSignatureSize) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), bytes_.data()) == 0;
}

Keypair Keypair::generate() {
  detail::ensure_sodium();
  std::array<std::uint8_t, kSecretSize> seed;
  randombytes_buf(seed.data(), seed.size());
  auto keypair = from_secret(seed);
  sodium_memzero(seed.data(), seed.size());
  if (!keypair) std::abort();  // a 32-byte seed always yields a key pair
  return std::move(*keypair);
}

// The secret is the 32-byte seed; libsodium expands it to 64 bytes, the seed followed by the
// public key.
platform::Result<Keypair, KeyError> Keypair::from_secret(std::span<const std::uint8_t> secret) {
  detail::ensure_sodium();
  if (secret.size() != kSecretSize) return platform::fail(KeyError::InvalidKeyLength);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<std::uint8_t, 64> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
  Keypair result(sk, PublicKey(pk));
  sodium_memzero(sk.data(), sk.size());
  return result;
}

platform::Result<Keypair, KeyError> Keypair::decode_protobuf(std::span<const std::uint8_t> bytes) {
  auto message = read_key_message(bytes);
  if (!message) return platform::fail(message.error());
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size());
  if (data.size() != kSecretSize + PublicKey::kSize) return platform::fail(KeyError::InvalidKeyLength);
  auto keypair = from_secret(data.first(kSecretSize));
  if (!keypair) return platform::fail(keypair.error());
  // The pair is rebuilt from the seed alone and the stored public half is just compared, so a key
  // pair whose halves disagree is never returned.
  if (sodium_memcmp(keypair->public_.bytes().data(), data.data() + kSecretSize, PublicKey::kSize) != 0) {
    return platform::fail(KeyError::KeyPairMismatch);
  }
  return keypair;
}

Keypair::Keypair(const Keypair& other) = default;
Keypair& Keypair::operator=(const Keypair& other) = default;
// Moving an array of bytes copies it, so the source must be wiped by hand. It keeps its public key
// but can no longer sign for it.
Keypair::Keypair(Keypair&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}
Keypair& Keypair::operator=(Keypair&& other) noexcept {
  // Without this test a self-move would wipe the key it is meant to keep.
  if (this != &other) {
    secret_ = other.secret_;
    public_ = other.public_;
    sodium_memzero(other.secret_.data(), other.secret_.size());
  }
  return *this;
}
// A plain memset just before an object's life ends may be optimized away; sodium_memzero is not.
Keypair::~Keypair() { sodium_memzero(secret_.data(), secret_.size()); }

std::vector<std::uint8_t> Keypair::encode_protobuf() const {
  // Secret key then public key: exactly libsodium's 64-byte form.
  return write_key_message(secret_);
}

std::array<std::uint8_t, PublicKey::kSignatureSize> Keypair::sign(std::span<const std::uint8_t> message) const {
  detail::ensure_sodium();
  std::array<std::uint8_t, PublicKey::kSignatureSize> signature;
  // The length output is null because a detached signature has a fixed size, kSignatureSize.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

}  // namespace libp2p
