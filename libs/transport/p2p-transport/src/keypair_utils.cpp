/*
 * Turns a private key given as a seed, a key file or base58 text into a libp2p keypair, and
 * derives peer ids from it. create_keypair_from_private_key picks the route by the key's kind: a
 * seed is hashed into a secret, while a file is read, trimmed and passed on to the base58 route.
 * The base58 text holds the keypair's protobuf encoding, so load_from_file can read back what
 * save_keypair wrote. Local buffers that held key material are wiped with sodium_memzero, and
 * failures come back as error results.
 */
#include "p2p_transport/keypair_utils.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "encoding/serialize.h"
#include "p2p_transport/from_peer_id.h"
#include "platform/base58.h"
#include "platform/file_read.h"

namespace p2p_transport {

// sodium_memzero is used because a plain memset just before the memory is released may be
// optimised away.
PrivateKey::~PrivateKey() { sodium_memzero(value_.data(), value_.size()); }

basic_types::PartyId from_peer_id(const libp2p::PeerId& peer) { return basic_types::PartyId::from_bytes(peer.to_bytes()); }

// Unlike from_peer_id this can fail, since a party's bytes need not form a valid peer id; libp2p's
// reason is kept in the error.
platform::Result<libp2p::PeerId, P2PError> to_peer_id(basic_types::PartyId party) {
  const auto bytes = std::move(party).into_bytes();
  auto peer = libp2p::PeerId::from_bytes(bytes);
  if (!peer) return platform::fail(P2PError::invalid_peer_id(std::string(libp2p::to_string(peer.error()))));
  return std::move(*peer);
}

namespace keypair_utils {

namespace {

// Puts the system's text and the number together: ENOENT on Linux gives "No such file or directory
// (os error 2)".
platform::Error os_error(int code) { return platform::Error::format("{} (os error {})", std::strerror(code), code); }

// A key text is about a hundred characters; a longer file cannot hold one.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// Wipes a secret text when it goes out of scope.
struct Wipe {
  // Held by reference, so the guard must be declared after the string: locals are destroyed in
  // reverse order, and the wipe then runs while the text still exists. The string must not grow
  // meanwhile, or its old buffer would be freed unwiped.
  std::string& text;
  ~Wipe() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

// The seed may have any length, because its SHA-256 digest, always 32 bytes, serves as the secret.
// Equal seeds therefore lead to the same secret.
platform::Result<libp2p::Keypair> create_keypair_from_seed(std::span<const std::uint8_t> seed) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return platform::fail(platform::Error("libsodium could not be initialised"));
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, seed.data(), seed.size());
  auto keypair = libp2p::Keypair::from_secret(digest);
  // Wiped before the result is looked at, so the failure path leaves no digest behind either.
  sodium_memzero(digest, sizeof digest);
  if (!keypair) return platform::fail(platform::Error(std::string(libp2p::to_string(keypair.error()))));
  return std::move(*keypair);
}

libp2p::Keypair create_keypair() { return libp2p::Keypair::generate(); }

// The returned text is as secret as the key, and wiping it falls to the caller, as save_keypair
// does with its guard.
platform::Result<std::string> keypair_to_base58(libp2p::Keypair keypair) {
  auto encoded = keypair.encode_protobuf();
  auto text = platform::base58::encode(encoded);
  sodium_memzero(encoded.data(), encoded.size());
  return text;
}

platform::Result<void> save_keypair(libp2p::Keypair keypair, const std::string& path) {
  auto text = keypair_to_base58(std::move(keypair));
  if (!text) return platform::fail(std::move(text.error()));
  Wipe wipe{*text};
  // The mode applies only when the file is created here. O_CLOEXEC keeps the descriptor out of
  // programs started by exec meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return platform::fail(os_error(errno));
  // An existing file keeps its old mode through open(): narrow it before the key goes in.
  if (::fchmod(fd, 0600) != 0) {
    // Saved before close(), which may overwrite errno.
    const int code = errno;
    ::close(fd);
    return platform::fail(os_error(code));
  }
  std::size_t written = 0;
  // write() may take less than it was offered: if 60 of 100 bytes go out, the next call starts at
  // offset 60 with 40 left. A call interrupted by a signal wrote nothing and is repeated.
  while (written < text->size()) {
    const ssize_t n = ::write(fd, text->data() + written, text->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return platform::fail(os_error(code));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close, so the save counts as done only when
  // close succeeds.
  if (::close(fd) != 0) return platform::fail(os_error(errno));
  return {};
}

platform::Result<libp2p::Keypair> get_keypair_from_base58(std::string_view text) {
  auto bytes = platform::base58::decode(text);
  if (!bytes) return platform::fail(platform::Error("Invalid base58"));
  auto keypair = libp2p::Keypair::decode_protobuf(*bytes);
  sodium_memzero(bytes->data(), bytes->size());
  if (!keypair) return platform::fail(platform::Error(std::string(libp2p::to_string(keypair.error()))));
  return std::move(*keypair);
}

platform::Result<libp2p::Keypair> load_from_file(const std::string& path) {
  // Read as the user key file is: a FIFO or a device is refused rather than waited on or read
  // without end, and a file longer than any key text with blanks around it is not read past that.
  auto read = platform::read_regular_file(path, kMaxKeyFileBytes);
  if (!read) {
    // A file over the limit gets the same error as text that does not decode, because its content
    // cannot be a key.
    if (read.error().kind == platform::FileReadError::Kind::TooLong) {
      return platform::fail(platform::Error("Invalid base58"));
    }
    return platform::fail(platform::Error(read.error().os_error_text()));
  }
  std::string content(read->begin(), read->end());
  sodium_memzero(read->data(), read->size());
  Wipe wipe{content};
  if (encoding::detail::utf8_error({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()})) {
    return platform::fail(platform::Error("stream did not contain valid UTF-8"));
  }
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string_view text(content);
  const auto first = text.find_first_not_of(kSpace);
  // For "  abc\n" the first kept index is 2 and the last 4, so 3 characters remain. A file of
  // blanks only has no such index and yields an empty view instead of arithmetic on npos.
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  return get_keypair_from_base58(text);
}

platform::Result<libp2p::Keypair> create_keypair_from_private_key(const PrivateKey& key) {
  switch (key.kind()) {
    case PrivateKey::Kind::Seed:
      return create_keypair_from_seed({reinterpret_cast<const std::uint8_t*>(key.value().data()), key.value().size()});
    case PrivateKey::Kind::File:
      return load_from_file(key.value());
    case PrivateKey::Kind::Base58:
      return get_keypair_from_base58(key.value());
  }
  // Reached only for a value outside the three kinds. The switch has no default, so compilers can
  // warn when a new kind is left out.
  return platform::fail(platform::Error("unknown private key source"));
}

platform::Result<libp2p::PeerId> create_peer_id_from_seed(std::span<const std::uint8_t> seed) {
  auto keypair = create_keypair_from_seed(seed);
  if (!keypair) return platform::fail(std::move(keypair.error()));
  return get_peer_id_from_keypair(*keypair);
}

platform::Result<libp2p::PeerId> create_peer_id_from_private_key(const PrivateKey& key) {
  auto keypair = create_keypair_from_private_key(key);
  if (!keypair) return platform::fail(std::move(keypair.error()));
  return get_peer_id_from_keypair(*keypair);
}

libp2p::PeerId get_peer_id_from_keypair(const libp2p::Keypair& keypair) {
  return libp2p::PeerId::from_public_key(keypair.public_key());
}

}  // namespace keypair_utils
}  // namespace p2p_transport
