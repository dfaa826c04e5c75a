/*
 * Makes, loads, saves and uses Ed25519 key pairs. Each way in ends with a 32-byte secret turned
 * into a shared SigningKey, from which the constructor takes the public key, so the two halves
 * always belong together. Loading from a file reads the bytes, checks them as UTF-8 and passes
 * them on to the base58 loader. Stack buffers that held a secret are overwritten after use.
 */
#include "user_keypair/public_private_key.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "encoding/serialize.h"
#include "platform/base58.h"
#include "platform/file_read.h"

namespace user_keypair {
namespace {

using platform::ed25519::SecretKey;
using platform::ed25519::SigningKey;
using platform::Fd;

// The text the OS gives for an errno, with its number, as file errors are shown to users.
std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// A key text is at most 44 characters; a longer file cannot hold one, so no more is read.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// Bytes that hold secret material, wiped when they go.
struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  // Runs on early returns too, so functions that wrap their bytes need no wipe of their own. Only
  // the final buffer is wiped: growing the vector would free an older one with its content, so
  // fill it in one step.
  ~SecretBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<std::string> PublicPrivateKeyError::source() const {
  if (kind_ == Kind::SeedGeneration) return detail_;
  return std::nullopt;
}

std::string PublicPrivateKeyError::to_string() const {
  switch (kind_) {
    case Kind::KeypairDeserialization:
      return "error while deserializing the keypair";
    case Kind::FileRead:
      return "error reading file: " + detail_;
    case Kind::SeedGeneration:
      return "error creating key from seed: " + detail_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return "error while deserializing the keypair";
}

// key_ is declared before public_key_ and so is already set when public_key_ is built from it. The
// parameter has been moved from by then, so the second initializer must read key_. The key must
// not be null.
PublicPrivateKey::PublicPrivateKey(std::shared_ptr<const SigningKey> key)
    : key_(std::move(key)), public_key_(key_->verifying_key()) {}

PublicPrivateKey PublicPrivateKey::generate() {
  // A negative value is the only failure; 1 means the library was already initialized. There is no
  // error result to return, so the process ends.
  if (sodium_init() < 0) std::abort();
  SecretKey secret;
  randombytes_buf(secret.data(), secret.size());
  PublicPrivateKey key(std::make_shared<const SigningKey>(secret));
  sodium_memzero(secret.data(), secret.size());
  return key;
}

platform::Result<PublicPrivateKey, PublicPrivateKeyError> PublicPrivateKey::generate_from_seed(
    std::span<const std::uint8_t> seed) {
  if (sodium_init() < 0) std::abort();
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  // Hashing brings a seed of any length to the 32 bytes that ChaCha20 takes as its key.
  crypto_hash_sha256(digest, seed.data(), seed.size());
  const std::uint8_t nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  SecretKey secret;
  // The keystream of ChaCha20 with a 64-bit counter from 0: its first 32 bytes.
  crypto_stream_chacha20(secret.data(), secret.size(), nonce, digest);
  PublicPrivateKey key(std::make_shared<const SigningKey>(secret));
  // The digest is wiped like the secret, because running the cipher with it again gives the same
  // secret.
  sodium_memzero(digest, sizeof digest);
  sodium_memzero(secret.data(), secret.size());
  return key;
}

platform::Result<PublicPrivateKey, SignatureError> PublicPrivateKey::try_from_bytes(
    const std::array<std::uint8_t, 64>& bytes) {
  platform::ed25519::PublicKeyBytes given;
  std::memcpy(given.data(), bytes.data() + 32, 32);
  // The point check comes first, so a public half that is no point gives that error and not
  // KeyMismatch.
  if (auto point = platform::ed25519::VerifyingKey::from_bytes(given); !point) return platform::fail(point.error());
  SecretKey secret;
  std::memcpy(secret.data(), bytes.data(), 32);
  auto key = std::make_shared<const SigningKey>(secret);
  sodium_memzero(secret.data(), secret.size());
  // The given half is only compared; the returned key uses the one derived from the secret.
  if (sodium_memcmp(key->public_key().data(), given.data(), 32) != 0) {
    return platform::fail(SignatureError(SignatureError::Kind::KeyMismatch));
  }
  return PublicPrivateKey(std::move(key));
}

platform::Result<std::shared_ptr<const SigningKey>, PublicPrivateKeyError> PublicPrivateKey::load_keypair_from_base58(
    std::string_view text) {
  auto decoded = platform::base58::decode(text, platform::ed25519::kSecretKeySize + 1);
  if (!decoded) return platform::fail(PublicPrivateKeyError::keypair_deserialization());
  SecretBytes bytes{std::move(*decoded)};
  // Base58 text does not state a length, so 31 bytes are as well formed as 32. This check also
  // keeps the memcpy below from reading past a short buffer.
  if (bytes.bytes.size() != platform::ed25519::kSecretKeySize) {
    return platform::fail(PublicPrivateKeyError::keypair_deserialization());
  }
  SecretKey secret;
  std::memcpy(secret.data(), bytes.bytes.data(), secret.size());
  auto key = std::make_shared<const SigningKey>(secret);
  sodium_memzero(secret.data(), secret.size());
  return key;
}

platform::Result<PublicPrivateKey, PublicPrivateKeyError> PublicPrivateKey::load_from_base58(std::string_view text) {
  auto key = load_keypair_from_base58(text);
  if (!key) return platform::fail(key.error());
  return PublicPrivateKey(std::move(*key));
}

platform::Result<PublicPrivateKey, PublicPrivateKeyError> PublicPrivateKey::load_from_file(
    const std::filesystem::path& path) {
  // A FIFO or a device is refused rather than waited on or read without end.
  auto read = platform::read_regular_file(path.native(), kMaxKeyFileBytes);
  if (!read) {
    // A file that is too long was readable but cannot hold a key, so it counts as a bad key text
    // and not as a read failure.
    if (read.error().kind == platform::FileReadError::Kind::TooLong) {
      return platform::fail(PublicPrivateKeyError::keypair_deserialization());
    }
    return platform::fail(PublicPrivateKeyError::file_read(read.error().os_error_text()));
  }
  SecretBytes content{std::move(*read)};
  const std::size_t used = content.bytes.size();
  const std::span<const std::uint8_t> bytes(content.bytes.data(), used);
  // Checked before base58, so bytes that are not text give FileRead, while text with wrong
  // characters gives KeypairDeserialization.
  if (encoding::detail::utf8_error(bytes)) {
    return platform::fail(PublicPrivateKeyError::file_read("stream did not contain valid UTF-8"));
  }
  return load_from_base58(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

platform::Result<void> PublicPrivateKey::save(const std::filesystem::path& path) const {
  SecretBytes text;
  {
    std::string t = to_base58();
    text.bytes.assign(t.begin(), t.end());
    // The string held the secret too, and its own destructor would free it without wiping.
    sodium_memzero(t.data(), t.size());
  }
  // An existing file keeps its mode on open, so it is truncated and restricted before the secret
  // goes into it.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return platform::fail(platform::Error(os_error_text(errno)));
  // Works on the open descriptor, so the file restricted is the one written to, even if the path
  // is renamed meanwhile.
  if (::fchmod(fd.get(), 0600) != 0) return platform::fail(platform::Error(os_error_text(errno)));
  std::size_t written = 0;
  // write may take fewer bytes than offered: if it takes 20 of 44, the next round offers the other
  // 24 from offset 20. EINTR means nothing was written, so the same call is repeated.
  while (written < text.bytes.size()) {
    const ssize_t n = ::write(fd.get(), text.bytes.data() + written, text.bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::Error(os_error_text(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so success waits for it.
  if (fd.close() != 0) return platform::fail(platform::Error(os_error_text(errno)));
  return {};
}

std::string PublicPrivateKey::to_base58() const { return platform::base58::encode(key_->secret()); }

Signature PublicPrivateKey::sign(std::span<const std::uint8_t> message) const { return key_->sign(message); }

platform::Result<Signature, SignatureError> PublicPrivateKey::sign_with_context(
    std::span<const std::uint8_t> message, std::span<const std::uint8_t> context) const {
  return key_->sign_prehashed(message, context);
}

}  // namespace user_keypair
