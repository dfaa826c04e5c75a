/*
 * Runs the Noise XX handshake over a byte stream and then carries data as encrypted,
 * length-prefixed frames. noise_handshake() drives a SymmetricState, whose chaining key and
 * transcript hash absorb the messages, while CipherState seals and opens with ChaCha20-Poly1305
 * and counts nonces. Each side signs its static key with its identity key, and the peer's
 * signature is checked before a stream is returned. split() then yields one cipher per direction
 * for NoiseStream to read and write with. Both peers must mix the same inputs in the same order
 * and handle frames in sequence, or the next tag check fails.
 */
#include "libp2p/noise.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <protozero/pbf_reader.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <protozero/pbf_writer.hpp>
#include <sodium.h>

#include "noise_state.h"
#include "platform/tracing.h"

namespace libp2p {

namespace asio = boost::asio;
using noise::CipherState;
using noise::DhKeypair;
using noise::Key;
using noise::SymmetricState;

std::string_view to_string(NoiseError e) {
  switch (e) {
    case NoiseError::StreamFailed: return "connection failed during the Noise handshake";
    case NoiseError::UnexpectedEof: return "peer closed the connection during the Noise handshake";
    case NoiseError::HandshakeTooLarge: return "Noise handshake message too large";
    case NoiseError::MalformedMessage: return "malformed Noise handshake message";
    case NoiseError::DecryptFailed: return "Noise message failed authentication";
    case NoiseError::LowOrderPoint: return "peer sent a low-order X25519 public key";
    case NoiseError::InvalidPayload: return "malformed Noise handshake payload";
    case NoiseError::InvalidIdentityKey: return "missing or unsupported identity key in the Noise handshake";
    case NoiseError::InvalidSignature: return "invalid identity signature in the Noise handshake";
    case NoiseError::PeerIdMismatch: return "peer authenticated with an unexpected peer id";
    case NoiseError::NonceExhausted: return "Noise nonce exhausted";
    case NoiseError::CipherFailed: return "Noise cipher failed";
  }
  return "Noise error";
}

namespace noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};  // reserved by the framework

// The 12-byte nonce is four zero bytes followed by the counter in little-endian order, as Noise
// lays it out for ChaChaPoly. For n = 258, out[4] is 2, out[5] is 1 and the rest is zero.
void nonce_bytes(std::uint64_t n, std::uint8_t out[crypto_aead_chacha20poly1305_IETF_NPUBBYTES]) {
  std::memset(out, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Computes HMAC-SHA256 over the parts as if they were joined, so callers need no buffer for the
// concatenation. The state is wiped because it derives from the key.
void hmac(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts, Key& out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

// Fetched once for the process; each context holds a reference of its own.
const EVP_CIPHER* chacha20_poly1305() {
  // Initialization of a static local is thread-safe and runs once. If the fetch fails, the null
  // stays for the life of the process, which is why context() tests for it.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// Starts the next message: the key stays, the nonce is set and the tag computation begins anew.
bool start_message(EVP_CIPHER_CTX* ctx, std::uint64_t nonce, bool seal) {
  std::uint8_t iv[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  nonce_bytes(nonce, iv);
  // Null cipher and key arguments leave those already set in the context, so only the nonce is
  // loaded for each message.
  return EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, seal ? 1 : 0, nullptr) == 1;
}

// Feeds associated data (out null) or text; EVP counts lengths in int.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  // 1 << 30 fits in an int, so a 3 GiB input is fed in three calls. Empty input makes no call at
  // all.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  while (n > 0) {
    const int step = static_cast<int>(std::min(n, kStep));
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, step) != 1) return false;
    if (out != nullptr) {
      // A stream cipher gives one output byte per input byte; a different count would put the
      // following parts in the wrong place.
      if (written != step) return false;
      out += step;
    }
    in += step;
    n -= static_cast<std::size_t>(step);
  }
  return true;
}

// What went wrong is not kept in OpenSSL's error queue, which the TLS code on the same thread reads.
std::unexpected<NoiseError> cipher_failed() {
  ERR_clear_error();
  return platform::fail(NoiseError::CipherFailed);
}

// Ends a sealed message: its tag goes to `tag`.
bool finish_seal(EVP_CIPHER_CTX* ctx, std::uint8_t* tag) {
  int written = 0;
  // The cipher holds back no text, so finalizing must write nothing. The tag can be fetched only
  // after this call has computed it.
  if (EVP_CipherFinal_ex(ctx, tag, &written) != 1 || written != 0) return false;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kNoiseTagSize),
                         OSSL_PARAM_construct_end()};
  return EVP_CIPHER_CTX_get_params(ctx, params) == 1;
}

}  // namespace

// The contexts are owned raw pointers, so the source gives them up to avoid a double free. Its key
// is wiped and has_key_ cleared, which leaves it as a cipher without a key.
CipherState::CipherState(CipherState&& o) noexcept
    : key_(o.key_), has_key_(o.has_key_), nonce_(o.nonce_), seal_(o.seal_), open_(o.open_) {
  sodium_memzero(o.key_.data(), o.key_.size());
  o.has_key_ = false;
  o.seal_ = nullptr;
  o.open_ = nullptr;
}
CipherState& CipherState::operator=(CipherState&& o) noexcept {
  // Without this test a self-move would free the contexts and then wipe the key that is still in
  // use.
  if (this != &o) {
    free_contexts();
    key_ = o.key_;
    has_key_ = o.has_key_;
    nonce_ = o.nonce_;
    seal_ = o.seal_;
    open_ = o.open_;
    sodium_memzero(o.key_.data(), o.key_.size());
    o.has_key_ = false;
    o.seal_ = nullptr;
    o.open_ = nullptr;
  }
  return *this;
}
CipherState::~CipherState() {
  free_contexts();
  sodium_memzero(key_.data(), key_.size());
}

// Freeing a context wipes the key it holds.
void CipherState::free_contexts() {
  // EVP_CIPHER_CTX_free accepts null, so contexts that were never made need no test. Nulling the
  // pointers makes context() build new ones on next use.
  EVP_CIPHER_CTX_free(seal_);
  EVP_CIPHER_CTX_free(open_);
  seal_ = nullptr;
  open_ = nullptr;
}

// Restarting the nonce at zero is sound only because the key is new: a nonce must not repeat under
// one key.
void CipherState::initialize_key(const Key& key) {
  free_contexts();  // they hold the previous key
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

// Returns the context for one direction, made on first use and kept until the key changes, so the
// key is set up once and not for each message. Null means that OpenSSL failed, and the member is
// assigned only after the setup succeeded.
EVP_CIPHER_CTX* CipherState::context(bool seal) {
  EVP_CIPHER_CTX*& ctx = seal ? seal_ : open_;
  if (ctx == nullptr) {
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) return nullptr;
    EVP_CIPHER_CTX* made = EVP_CIPHER_CTX_new();
    if (made == nullptr) return nullptr;
    if (EVP_CipherInit_ex2(made, cipher, key_.data(), nullptr, seal ? 1 : 0, nullptr) != 1) {
      EVP_CIPHER_CTX_free(made);
      return nullptr;
    }
    ctx = made;
  }
  return ctx;
}

// Appends the sealed text to `out`, or the plaintext unchanged while no key is set, as in the
// first handshake message. `plaintext` must not point into `out`, because the resize may move its
// storage.
NoiseResult<void> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                               std::vector<std::uint8_t>& out) {
  if (!has_key_) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return {};
  }
  if (nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  auto offset = out.size();
  out.resize(offset + plaintext.size() + crypto_aead_chacha20poly1305_IETF_ABYTES);
  auto r = encrypt_into(ad, plaintext, out.data() + offset);
  // Dropping the reserved space leaves `out` as it was before the call.
  if (!r) out.resize(offset);
  return r;
}

// `out` needs room for the plaintext and its 16-byte tag. The associated data has to be fed before
// the text, and the nonce advances only once the tag is written.
NoiseResult<void> CipherState::encrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                            std::uint8_t* out) {
  if (!has_key_ || nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  EVP_CIPHER_CTX* ctx = context(true);
  if (ctx == nullptr || !start_message(ctx, nonce_, true) || !update(ctx, nullptr, ad.data(), ad.size()) ||
      !update(ctx, out, plaintext.data(), plaintext.size()) || !finish_seal(ctx, out + plaintext.size())) {
    return cipher_failed();
  }
  ++nonce_;
  return {};
}

// Seals the next `length` bytes under the cursor as one message, with no associated data, and
// writes the tag behind them. The cursor keeps its place between calls, so one piece may be spread
// over several messages. The pieces must hold at least `length` more bytes.
NoiseResult<void> CipherState::encrypt_pieces(PiecesCursor& cursor, std::size_t length, std::uint8_t* out) {
  // The cipher takes the text in parts of any length, so each long piece is sealed straight from
  // where it is. Short pieces (a Yamux header, say) are gathered into `out` and sealed there in one
  // call, which costs less than one call each.
  constexpr std::size_t kSealInPlaceBelow = 256;
  if (!has_key_ || nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  EVP_CIPHER_CTX* ctx = context(true);
  if (ctx == nullptr || !start_message(ctx, nonce_, true)) return cipher_failed();
  // out[gathered_from, pos) holds plaintext gathered there, to be sealed in place.
  std::size_t pos = 0;
  std::size_t gathered_from = 0;
  // Seals what has been gathered so far. It must run before a long piece is fed, since the cipher
  // consumes text strictly in message order; with nothing gathered it does nothing.
  auto seal_gathered = [&] {
    const bool ok = update(ctx, out + gathered_from, out + gathered_from, pos - gathered_from);
    gathered_from = pos;
    return ok;
  };
  cursor.advance(0);
  while (pos < length) {
    const auto piece = cursor.pieces[cursor.piece].subspan(cursor.offset);
    const std::size_t n = std::min(piece.size(), length - pos);
    // With a 12-byte piece and then one of 1000, the 12 bytes are copied to out[0, 12). The long
    // piece first has them sealed there, then is sealed itself into out[12, 1012), and
    // gathered_from becomes 1012. The tag follows at out + 1012.
    if (n < kSealInPlaceBelow) {
      std::memcpy(out + pos, piece.data(), n);
    } else {
      if (!seal_gathered() || !update(ctx, out + pos, piece.data(), n)) return cipher_failed();
      gathered_from = pos + n;
    }
    pos += n;
    cursor.advance(n);
  }
  // Short pieces at the end of the message are still plaintext in `out` here, so they are sealed
  // before the tag is computed.
  if (!seal_gathered() || !finish_seal(ctx, out + length)) return cipher_failed();
  ++nonce_;
  return {};
}

// Returns the number of plaintext bytes written to `out`, which needs room for the ciphertext less
// its tag: 20 bytes in give 4 bytes out. The nonce advances only on success, so a failed message
// leaves the cipher where it was. While no key is set, the input is copied through unchanged.
NoiseResult<std::size_t> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
  if (!has_key_) {
    if (!ciphertext.empty()) std::memmove(out, ciphertext.data(), ciphertext.size());
    return ciphertext.size();
  }
  if (nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  // Without this test the subtraction below would wrap around for input shorter than a tag.
  if (ciphertext.size() < crypto_aead_chacha20poly1305_IETF_ABYTES) return platform::fail(NoiseError::DecryptFailed);
  const std::size_t plain_size = ciphertext.size() - crypto_aead_chacha20poly1305_IETF_ABYTES;
  EVP_CIPHER_CTX* ctx = context(false);
  if (ctx == nullptr || !start_message(ctx, nonce_, false)) return cipher_failed();
  // The cipher decrypts as it goes and checks the tag at the end; on failure the plaintext it wrote
  // is wiped, as libsodium (which checks first) leaves it.
  std::uint8_t tag[kNoiseTagSize];
  std::memcpy(tag, ciphertext.data() + plain_size, sizeof tag);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, sizeof tag),
                         OSSL_PARAM_construct_end()};
  int written = 0;
  const bool fed = EVP_CIPHER_CTX_set_params(ctx, params) == 1 && update(ctx, nullptr, ad.data(), ad.size()) &&
                   update(ctx, out, ciphertext.data(), plain_size);
  // `fed` separates the two kinds of failure: if OpenSSL refused the input the result is
  // CipherFailed, while a tag that does not match shows up in the final call and gives
  // DecryptFailed.
  if (!fed || EVP_CipherFinal_ex(ctx, out + plain_size, &written) != 1 || written != 0) {
    if (plain_size > 0) OPENSSL_cleanse(out, plain_size);
    if (!fed) return cipher_failed();
    ERR_clear_error();
    return platform::fail(NoiseError::DecryptFailed);
  }
  ++nonce_;
  return plain_size;
}

// HKDF as Noise defines it: a temporary key is extracted from the input, then each output is an
// HMAC over the previous output and a counter byte. `out1` may be the same storage as
// `chaining_key`, as in mix_key(), because the chaining key is read only by the first HMAC, before
// `out1` is written.
void hkdf(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> ikm, std::size_t outputs, Key& out1,
          Key& out2, Key* out3) {
  Key temp;
  hmac(chaining_key, {ikm}, temp);
  const std::uint8_t one = 1, two = 2, three = 3;
  hmac(temp, {std::span(&one, 1)}, out1);
  hmac(temp, {out1, std::span(&two, 1)}, out2);
  if (outputs == 3 && out3 != nullptr) hmac(temp, {out2, std::span(&three, 1)}, *out3);
  sodium_memzero(temp.data(), temp.size());
}

SymmetricState::SymmetricState() {
  // The protocol name is exactly 32 bytes long, so it becomes h as is.
  static_assert(kProtocolName.size() == kHashLen);
  std::memcpy(h_.data(), kProtocolName.data(), kHashLen);
  ck_ = h_;
  // Hashing the empty prologue still changes h, so it cannot be skipped: the peer's hash would no
  // longer agree.
  mix_hash({});  // empty prologue
}

SymmetricState::~SymmetricState() { sodium_memzero(ck_.data(), ck_.size()); }

// Replaces the chaining key and gives the cipher a fresh key with its nonce at zero. Every earlier
// DH result therefore still influences each later key.
void SymmetricState::mix_key(std::span<const std::uint8_t> ikm) {
  Key temp;
  hkdf(ck_, ikm, 2, ck_, temp);
  cipher_.initialize_key(temp);
  sodium_memzero(temp.data(), temp.size());
}

// Sets h to SHA-256(h || data). As h is also the associated data of every handshake message part,
// a change to anything hashed earlier makes later tags fail.
void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

// The cipher uses h as it was before this message, then the ciphertext is mixed in. `out` may
// already hold earlier parts, so only the bytes appended here are hashed.
NoiseResult<void> SymmetricState::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                   std::vector<std::uint8_t>& out) {
  auto offset = out.size();
  if (auto r = cipher_.encrypt_with_ad(h_, plaintext, out); !r) return r;
  mix_hash(std::span(out).subspan(offset));
  return {};
}

// Mirrors encrypt_and_hash(): it is the ciphertext that enters the hash, not the plaintext, and
// only after it was authenticated. The buffer starts at ciphertext size and shrinks by the tag
// when a key is set.
NoiseResult<std::vector<std::uint8_t>> SymmetricState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> plain(ciphertext.size());
  auto n = cipher_.decrypt_with_ad(h_, ciphertext, plain.data());
  if (!n) return platform::fail(n.error());
  plain.resize(*n);
  mix_hash(ciphertext);
  return plain;
}

// Derives the two transport keys from the final chaining key. The first is for initiator to
// responder and the second for the way back, so the two roles must assign them crosswise. Both
// nonce counters start at zero.
std::pair<CipherState, CipherState> SymmetricState::split() {
  Key k1, k2;
  hkdf(ck_, {}, 2, k1, k2);
  std::pair<CipherState, CipherState> out;
  out.first.initialize_key(k1);
  out.second.initialize_key(k2);
  sodium_memzero(k1.data(), k1.size());
  sodium_memzero(k2.data(), k2.size());
  return out;
}

DhKeypair DhKeypair::generate() {
  Key secret;
  randombytes_buf(secret.data(), secret.size());
  auto kp = from_secret(secret);
  sodium_memzero(secret.data(), secret.size());
  return kp;
}

DhKeypair DhKeypair::from_secret(const Key& secret) {
  DhKeypair kp;
  kp.secret = secret;
  crypto_scalarmult_base(kp.public_key.data(), kp.secret.data());
  return kp;
}

DhKeypair::~DhKeypair() { sodium_memzero(secret.data(), secret.size()); }

// The length test comes first because crypto_scalarmult takes a bare pointer and reads a fixed
// number of bytes from it.
NoiseResult<Key> dh(const Key& secret, std::span<const std::uint8_t> public_key) {
  if (public_key.size() != kDhLen) return platform::fail(NoiseError::MalformedMessage);
  Key out;
  // libsodium refuses (returns -1 for) a result of all zeros, which a low-order point produces.
  if (crypto_scalarmult(out.data(), secret.data(), public_key.data()) != 0) {
    return platform::fail(NoiseError::LowOrderPoint);
  }
  return out;
}

}  // namespace noise

// Each direction has its own key and nonce counter, so reads and writes do not disturb each
// other's sequence.
struct NoiseStream::CipherKeys {
  CipherState send;
  CipherState recv;
};

namespace {

constexpr std::string_view kSignaturePrefix = "noise-libp2p-static-key:";

NoiseError from_stream(StreamError e) {
  return e == StreamError::UnexpectedEof ? NoiseError::UnexpectedEof : NoiseError::StreamFailed;
}

// The prefix is the body length in two big-endian bytes, so a body of 300 bytes starts with 0x01
// 0x2C. The body must not exceed 65535 bytes, the most that the prefix can express. Prefix and
// body go out in a single write.
asio::awaitable<NoiseResult<void>> write_frame(Stream& stream, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + 2);
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  auto r = co_await stream.write(out);
  if (!r) co_return platform::fail(from_stream(r.error()));
  co_return NoiseResult<void>{};
}

asio::awaitable<NoiseResult<std::vector<std::uint8_t>>> read_handshake_frame(Stream& stream) {
  std::array<std::uint8_t, 2> prefix{};
  if (auto r = co_await read_exact(stream, prefix); !r) co_return platform::fail(from_stream(r.error()));
  std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
  // Refuses the length before memory for the body is allocated.
  if (length > kNoiseMaxHandshakeMessage) co_return platform::fail(NoiseError::HandshakeTooLarge);
  std::vector<std::uint8_t> body(length);
  if (auto r = co_await read_exact(stream, body); !r) co_return platform::fail(from_stream(r.error()));
  co_return body;
}

// Both the signer and the verifier build their input here, so the two cannot drift apart. The
// result is the 24-character prefix and then the static key.
std::vector<std::uint8_t> signed_data(std::span<const std::uint8_t> static_key) {
  std::vector<std::uint8_t> data(kSignaturePrefix.begin(), kSignaturePrefix.end());
  data.insert(data.end(), static_key.begin(), static_key.end());
  return data;
}

// Encodes the identity public key as field 1 and the signature over our static key as field 2. The
// signature ties the long-term identity to the key used in this handshake.
std::vector<std::uint8_t> make_payload(const Keypair& identity, const Key& static_public) {
  auto key = identity.public_key().encode_protobuf();
  auto sig = identity.sign(signed_data(static_public));
  std::string out;
  protozero::pbf_writer w(out);
  w.add_bytes(1, reinterpret_cast<const char*>(key.data()), key.size());
  w.add_bytes(2, reinterpret_cast<const char*>(sig.data()), sig.size());
  return {out.begin(), out.end()};
}

struct RemoteIdentity {
  PublicKey key;
  PeerId peer;
};

// Checks the peer's payload: its identity key must have signed the static key it sent.
NoiseResult<RemoteIdentity> verify_payload(std::span<const std::uint8_t> payload,
                                           std::span<const std::uint8_t> remote_static,
                                           const std::optional<PeerId>& expected) {
  std::optional<std::vector<std::uint8_t>> key_bytes;
  std::optional<std::vector<std::uint8_t>> sig_bytes;
  try {
    protozero::pbf_reader r(reinterpret_cast<const char*>(payload.data()), payload.size());
    // Fields may come in any order, and if one is repeated the last value wins. A known tag with
    // another wire type is skipped like an unknown field.
    while (r.next()) {
      if (r.tag() == 1 && r.wire_type() == protozero::pbf_wire_type::length_delimited) {
        auto v = r.get_view();
        key_bytes.emplace(v.data(), v.data() + v.size());
      } else if (r.tag() == 2 && r.wire_type() == protozero::pbf_wire_type::length_delimited) {
        auto v = r.get_view();
        sig_bytes.emplace(v.data(), v.data() + v.size());
      } else {
        r.skip();  // extensions and fields we do not use
      }
    }
  } catch (const protozero::exception&) {
    return platform::fail(NoiseError::InvalidPayload);
  }
  if (!key_bytes) return platform::fail(NoiseError::InvalidIdentityKey);
  auto key = PublicKey::decode_protobuf(*key_bytes);
  if (!key) return platform::fail(NoiseError::InvalidIdentityKey);
  // decrypt_and_hash() proves only that the sender holds the static key; this signature proves
  // that the identity key vouches for it.
  if (!sig_bytes || !key->verify(signed_data(remote_static), *sig_bytes)) {
    return platform::fail(NoiseError::InvalidSignature);
  }
  auto peer = PeerId::from_public_key(*key);
  // The peer id is derived from the verified key, never taken from the payload. With no expected
  // id, any peer with a valid signature is accepted.
  if (expected && *expected != peer) return platform::fail(NoiseError::PeerIdMismatch);
  return RemoteIdentity{*key, std::move(peer)};
}

}  // namespace

// Runs the three messages of the XX pattern, where e is an ephemeral key, s a static key, and a
// pair such as "es" a DH between the initiator's first and the responder's second. The stream and
// identity are taken by value, so they live in the coroutine frame across suspensions. `inner`
// passes to the new NoiseStream only on success. The two branches mirror each other: a step moved
// in one must move in the other.
asio::awaitable<NoiseResult<std::unique_ptr<NoiseStream>>> noise_handshake(StreamPtr inner, Keypair identity,
                                                                          NoiseRole role,
                                                                          std::optional<PeerId> expected_remote) {
  using R = NoiseResult<std::unique_ptr<NoiseStream>>;
  SymmetricState ss;
  auto s = DhKeypair::generate();
  auto e = DhKeypair::generate();
  auto payload = make_payload(identity, s.public_key);
  std::optional<RemoteIdentity> remote;
  auto keys = std::make_unique<NoiseStream::CipherKeys>();

  auto fail = [](NoiseError err) -> R { return platform::fail(err); };

  if (role == NoiseRole::Initiator) {
    // -> e
    std::vector<std::uint8_t> msg1(e.public_key.begin(), e.public_key.end());
    ss.mix_hash(e.public_key);
    // No key exists yet, so this appends nothing to msg1, but it mixes the empty payload into the
    // hash as the responder will.
    if (auto r = ss.encrypt_and_hash({}, msg1); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg1); !r) co_return fail(r.error());

    // <- e, ee, s, es
    auto msg2 = co_await read_handshake_frame(*inner);
    if (!msg2) co_return fail(msg2.error());
    // An empty payload is the shortest case: 32 bytes of e, 32 + 16 of sealed s and a 16-byte tag
    // make 96. The slices below rely on this minimum.
    if (msg2->size() < noise::kDhLen + noise::kDhLen + kNoiseTagSize + kNoiseTagSize) {
      co_return fail(NoiseError::MalformedMessage);
    }
    std::span<const std::uint8_t> m2(*msg2);
    // A view into msg2, which must stay alive because the se step below uses it again.
    auto re = m2.first(noise::kDhLen);
    ss.mix_hash(re);
    auto ee = noise::dh(e.secret, re);
    if (!ee) co_return fail(ee.error());
    // The first DH result gives the cipher its first key, so everything from here on is encrypted.
    ss.mix_key(*ee);
    auto rs = ss.decrypt_and_hash(m2.subspan(noise::kDhLen, noise::kDhLen + kNoiseTagSize));
    if (!rs) co_return fail(rs.error());
    // Combining our ephemeral with the responder's static key means that only the holder of that
    // static key can have sealed the payload that follows.
    auto es = noise::dh(e.secret, *rs);
    if (!es) co_return fail(es.error());
    ss.mix_key(*es);
    auto remote_payload = ss.decrypt_and_hash(m2.subspan(noise::kDhLen + noise::kDhLen + kNoiseTagSize));
    if (!remote_payload) co_return fail(remote_payload.error());
    // The responder is checked before we reveal our own identity to it.
    auto id = verify_payload(*remote_payload, *rs, expected_remote);
    if (!id) co_return fail(id.error());
    remote.emplace(std::move(*id));

    // -> s, se
    std::vector<std::uint8_t> msg3;
    // Still under the es key, whose nonce 0 went to the responder's payload, so this is sealed
    // with nonce 1. The cipher's single counter across both directions is what makes this work.
    if (auto r = ss.encrypt_and_hash(s.public_key, msg3); !r) co_return fail(r.error());
    auto se = noise::dh(s.secret, re);
    if (!se) co_return fail(se.error());
    ss.mix_key(*se);
    if (auto r = ss.encrypt_and_hash(payload, msg3); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg3); !r) co_return fail(r.error());
    // Only after the last message was mixed in may the transport keys be derived. The initiator
    // sends with the first and receives with the second.
    auto [c1, c2] = ss.split();
    keys->send = std::move(c1);
    keys->recv = std::move(c2);
  } else {
    // -> e
    auto msg1 = co_await read_handshake_frame(*inner);
    if (!msg1) co_return fail(msg1.error());
    if (msg1->size() < noise::kDhLen) co_return fail(NoiseError::MalformedMessage);
    std::span<const std::uint8_t> m1(*msg1);
    auto re = m1.first(noise::kDhLen);
    ss.mix_hash(re);
    // Any early payload in the first message is unauthenticated; it is hashed and ignored.
    if (auto r = ss.decrypt_and_hash(m1.subspan(noise::kDhLen)); !r) co_return fail(r.error());

    // <- e, ee, s, es
    std::vector<std::uint8_t> msg2(e.public_key.begin(), e.public_key.end());
    // The ephemeral key is sent in clear but hashed, so altering it on the way makes the next tag
    // check fail.
    ss.mix_hash(e.public_key);
    auto ee = noise::dh(e.secret, re);
    if (!ee) co_return fail(ee.error());
    ss.mix_key(*ee);
    if (auto r = ss.encrypt_and_hash(s.public_key, msg2); !r) co_return fail(r.error());
    // The same value as the initiator's es, computed from the opposite halves: our static secret
    // and its ephemeral public key.
    auto es = noise::dh(s.secret, re);
    if (!es) co_return fail(es.error());
    ss.mix_key(*es);
    if (auto r = ss.encrypt_and_hash(payload, msg2); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg2); !r) co_return fail(r.error());

    // -> s, se
    auto msg3 = co_await read_handshake_frame(*inner);
    if (!msg3) co_return fail(msg3.error());
    // 32 + 16 bytes of sealed static key and at least a 16-byte tag for the payload make 64.
    if (msg3->size() < noise::kDhLen + kNoiseTagSize + kNoiseTagSize) co_return fail(NoiseError::MalformedMessage);
    std::span<const std::uint8_t> m3(*msg3);
    // Opened under the es key at nonce 1, matching how the initiator sealed it. The se step needs
    // this key, so it has to be decrypted first.
    auto rs = ss.decrypt_and_hash(m3.first(noise::kDhLen + kNoiseTagSize));
    if (!rs) co_return fail(rs.error());
    auto se = noise::dh(e.secret, *rs);
    if (!se) co_return fail(se.error());
    ss.mix_key(*se);
    auto remote_payload = ss.decrypt_and_hash(m3.subspan(noise::kDhLen + kNoiseTagSize));
    if (!remote_payload) co_return fail(remote_payload.error());
    // The initiator's identity becomes known only in this last message, so this is the earliest
    // point where the responder can check it.
    auto id = verify_payload(*remote_payload, *rs, expected_remote);
    if (!id) co_return fail(id.error());
    remote.emplace(std::move(*id));
    auto [c1, c2] = ss.split();
    // Crossed with respect to the initiator: what it sends with the first key, we receive with
    // that key.
    keys->recv = std::move(c1);
    keys->send = std::move(c2);
  }
  co_return std::make_unique<NoiseStream>(std::move(inner), std::move(keys), std::move(remote->peer), remote->key);
}

// raw_ holds ciphertext for kRawFrames frames of the largest size, each with its 2-byte prefix.
// plain_ has room for the plaintext of one such frame.
NoiseStream::NoiseStream(StreamPtr inner, std::unique_ptr<CipherKeys> keys, PeerId remote_peer, PublicKey remote_key)
    : inner_(std::move(inner)),
      keys_(std::move(keys)),
      remote_peer_(std::move(remote_peer)),
      remote_key_(remote_key),
      raw_(kRawFrames * (kNoiseMaxFrame + 2)),
      plain_(kNoiseMaxPlaintext) {}

// Defined here because deleting keys_ needs the complete CipherKeys type, which only this source
// provides.
NoiseStream::~NoiseStream() = default;

// Makes room for more ciphertext and returns it. The unread bytes (less than a frame) move to the
// front only when the room behind them is less than a whole frame, so most reads go on where the
// last one ended, and every read has room for a frame. The read itself is awaited by the caller,
// straight on the inner stream: a coroutine of its own for it would cost a frame per read.
std::span<std::uint8_t> NoiseStream::raw_room() {
  if (raw_begin_ == raw_end_) {
    raw_begin_ = 0;
    raw_end_ = 0;
  } else if (raw_.size() - raw_end_ < kNoiseMaxFrame + 2) {
    // With raw_begin_ at 1000 and raw_end_ at 1100, the 100 unread bytes move to offset 0 and
    // raw_end_ becomes 100. The end has to be adjusted before the beginning is set to zero.
    std::memmove(raw_.data(), raw_.data() + raw_begin_, raw_end_ - raw_begin_);
    raw_end_ -= raw_begin_;
    raw_begin_ = 0;
  }
  return std::span(raw_).subspan(raw_end_);
}

// Leftover plaintext from an earlier call is handed out first; only when there is none is another
// frame read and decrypted. A result of 0 for a buffer that is not empty means that the connection
// ended between two frames.
asio::awaitable<StreamResult<std::size_t>> NoiseStream::read_some(std::span<std::uint8_t> buffer) {
  // A framing or decryption failure is permanent, as the position in the nonce sequence is lost
  // with the frame.
  if (failed_) co_return platform::fail(StreamError::Protocol);
  if (buffer.empty()) co_return std::size_t{0};
  while (plain_begin_ == plain_end_) {
    // Assemble one whole frame.
    while (raw_end_ - raw_begin_ < 2) {
      auto more = co_await inner_->read_some(raw_room());
      if (!more) co_return platform::fail(more.error());
      if (*more == 0) {
        // An end exactly between frames is an ordinary end of stream; with one prefix byte already
        // read, the frame was cut off.
        if (raw_end_ == raw_begin_) co_return std::size_t{0};
        co_return platform::fail(StreamError::UnexpectedEof);
      }
      raw_end_ += *more;
    }
    std::size_t length = (std::size_t{raw_[raw_begin_]} << 8) | raw_[raw_begin_ + 1];
    if (length < kNoiseTagSize) {
      failed_ = true;
      TAVRIX_WARN("libp2p::noise", "Noise frame of {} bytes is shorter than its tag", length);
      co_return platform::fail(StreamError::Protocol);
    }
    while (raw_end_ - raw_begin_ < 2 + length) {
      auto more = co_await inner_->read_some(raw_room());
      if (!more) co_return platform::fail(more.error());
      if (*more == 0) co_return platform::fail(StreamError::UnexpectedEof);
      raw_end_ += *more;
    }
    std::span<const std::uint8_t> frame(raw_.data() + raw_begin_ + 2, length);
    // The frame counts as consumed before it is decrypted, but the span still points at its bytes,
    // which stay in place until raw_room() is called again.
    raw_begin_ += 2 + length;
    const std::size_t plain_size = length - kNoiseTagSize;
    // Decrypt straight into the caller's buffer when it is large enough.
    std::uint8_t* target = buffer.size() >= plain_size ? buffer.data() : plain_.data();
    auto n = keys_->recv.decrypt_with_ad({}, frame, target);
    if (!n) {
      failed_ = true;
      TAVRIX_WARN("libp2p::noise", "Noise frame from {} failed: {}", remote_peer_, to_string(n.error()));
      co_return platform::fail(StreamError::Protocol);
    }
    if (target == buffer.data()) {
      if (*n == 0) continue;  // an empty frame carries nothing for the reader
      // Further frames that have already arrived fill the rest of the buffer without waiting on
      // the connection.
      co_return *n + decrypt_ready(buffer.subspan(*n));
    }
    plain_begin_ = 0;
    plain_end_ = *n;
  }
  auto n = std::min(buffer.size(), plain_end_ - plain_begin_);
  std::memcpy(buffer.data(), plain_.data() + plain_begin_, n);
  plain_begin_ += n;
  co_return n;
}

// Decrypts whole frames already in raw_ into `room` for as long as they fit, and returns the bytes
// written. It never suspends and reports no error of its own.
std::size_t NoiseStream::decrypt_ready(std::span<std::uint8_t> room) {
  std::size_t done = 0;
  while (raw_end_ - raw_begin_ >= 2) {
    const std::size_t length = (std::size_t{raw_[raw_begin_]} << 8) | raw_[raw_begin_ + 1];
    // A frame that is incomplete, does not fit or is malformed waits for the next read, which
    // reports a bad one after the bytes before it were delivered.
    if (length < kNoiseTagSize || raw_end_ - raw_begin_ < 2 + length || length - kNoiseTagSize > room.size() - done) {
      break;
    }
    auto n = keys_->recv.decrypt_with_ad({}, std::span(raw_.data() + raw_begin_ + 2, length), room.data() + done);
    // raw_begin_ and the nonce have not moved, so read_some() meets the same frame again and
    // reports the failure then.
    if (!n) break;
    raw_begin_ += 2 + length;
    done += *n;
  }
  return done;
}

asio::awaitable<StreamResult<void>> NoiseStream::write(std::span<const std::uint8_t> data) {
  // The array lives in this coroutine's frame, which stays alive until write_pieces() has finished
  // with the view of it.
  const std::span<const std::uint8_t> pieces[] = {data};
  co_return co_await write_pieces(pieces, nullptr);
}

// Calls must not overlap, because they share out_ and the send nonce, and frames must reach the
// peer in the order they were sealed. The pieces must stay valid until `released` is called or the
// write ends.
asio::awaitable<StreamResult<void>> NoiseStream::write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                              PiecesReleased* released) {
  // Frames are sealed straight from the pieces into their place in one reused buffer, so no byte
  // is zeroed or moved first, and go to the connection a few at a time: the peer starts on the
  // first ones while we seal the rest, and the buffer stays small however large the write.
  constexpr std::size_t kFramesPerWrite = 4;
  constexpr std::size_t kWriteCapacity = kFramesPerWrite * (2 + kNoiseMaxFrame);
  if (!out_) out_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteCapacity);
  std::size_t left = 0;
  for (auto piece : pieces) left += piece.size();
  CipherState::PiecesCursor cursor{pieces};
  bool first = true;  // an empty write still sends one (empty) frame
  do {
    std::uint8_t* p = out_.get();
    for (std::size_t i = 0; i < kFramesPerWrite && (left > 0 || first); ++i) {
      first = false;
      // A write of kNoiseMaxPlaintext + 10 bytes becomes two frames; the second has length 26 with
      // its tag, so its prefix is 0x00 0x1A.
      const auto chunk = std::min(kNoiseMaxPlaintext, left);
      const auto length = chunk + kNoiseTagSize;
      p[0] = static_cast<std::uint8_t>(length >> 8);
      p[1] = static_cast<std::uint8_t>(length);
      if (auto r = keys_->send.encrypt_pieces(cursor, chunk, p + 2); !r) co_return platform::fail(StreamError::Closed);
      p += 2 + length;
      left -= chunk;
    }
    // Every byte is sealed: the pieces are free before the last frames go out.
    if (left == 0 && released) (*released)();
    // Covers only the frames filled in this round, since the last round may use less than the
    // whole buffer.
    const std::span<const std::uint8_t> sealed(out_.get(), static_cast<std::size_t>(p - out_.get()));
    if (auto r = co_await inner_->write(sealed); !r) co_return r;
  } while (left > 0);
  co_return StreamResult<void>{};
}

// Sends no closing frame of its own: the peer sees the end of the inner stream, which its
// read_some() reports as 0 between frames.
asio::awaitable<StreamResult<void>> NoiseStream::close_write() { co_return co_await inner_->close_write(); }

void NoiseStream::reset() { inner_->reset(); }

asio::any_io_executor NoiseStream::get_executor() const { return inner_->get_executor(); }

}  // namespace libp2p
