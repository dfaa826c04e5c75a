#include "libp2p/noise.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <protozero/pbf_reader.hpp>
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
  }
  return "Noise error";
}

namespace noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};  // reserved by the framework

void nonce_bytes(std::uint64_t n, std::uint8_t out[crypto_aead_chacha20poly1305_IETF_NPUBBYTES]) {
  std::memset(out, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

void hmac(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts, Key& out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

}  // namespace

CipherState::CipherState(CipherState&& o) noexcept : key_(o.key_), has_key_(o.has_key_), nonce_(o.nonce_) {
  sodium_memzero(o.key_.data(), o.key_.size());
  o.has_key_ = false;
}
CipherState& CipherState::operator=(CipherState&& o) noexcept {
  if (this != &o) {
    key_ = o.key_;
    has_key_ = o.has_key_;
    nonce_ = o.nonce_;
    sodium_memzero(o.key_.data(), o.key_.size());
    o.has_key_ = false;
  }
  return *this;
}
CipherState::~CipherState() { sodium_memzero(key_.data(), key_.size()); }

void CipherState::initialize_key(const Key& key) {
  key_ = key;
  has_key_ = true;
  nonce_ = 0;
}

NoiseResult<void> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                               std::vector<std::uint8_t>& out) {
  if (!has_key_) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return {};
  }
  if (nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  auto offset = out.size();
  out.resize(offset + plaintext.size() + crypto_aead_chacha20poly1305_IETF_ABYTES);
  return encrypt_into(ad, plaintext, out.data() + offset);
}

NoiseResult<void> CipherState::encrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                            std::uint8_t* out) {
  if (!has_key_ || nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  std::uint8_t npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  nonce_bytes(nonce_, npub);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out, &written, plaintext.data(), plaintext.size(), ad.data(), ad.size(),
                                            nullptr, npub, key_.data());
  ++nonce_;
  return {};
}

NoiseResult<void> CipherState::encrypt_pieces(PiecesCursor& cursor, std::size_t length, std::uint8_t* out) {
  // ChaCha20-Poly1305 as RFC 8439 builds it: the first key stream block keys Poly1305, the
  // plaintext is XORed with the key stream from block 1 on, and the tag covers the ciphertext and
  // the lengths. Sealing by parts lets each run of whole blocks go straight from its piece.
  constexpr std::size_t kBlock = 64;
  // A piece shorter than this is copied, even at a block boundary: one call per piece would cost more.
  constexpr std::size_t kSealInPlaceBelow = 256;
  if (!has_key_ || nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  // A message within one piece is sealed in one call, as a plain write's is.
  cursor.advance(0);
  if (cursor.piece < cursor.pieces.size() && cursor.pieces[cursor.piece].size() - cursor.offset >= length) {
    auto r = encrypt_into({}, cursor.pieces[cursor.piece].subspan(cursor.offset, length), out);
    cursor.advance(length);
    return r;
  }
  std::uint8_t npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  nonce_bytes(nonce_, npub);
  std::uint8_t block0[kBlock];
  crypto_stream_chacha20_ietf(block0, sizeof block0, npub, key_.data());
  crypto_onetimeauth_poly1305_state mac;
  crypto_onetimeauth_poly1305_init(&mac, block0);
  sodium_memzero(block0, sizeof block0);
  auto xor_stream = [&](std::uint8_t* to, const std::uint8_t* from, std::size_t n, std::size_t at) {
    crypto_stream_chacha20_ietf_xor_ic(to, from, n, npub, static_cast<std::uint32_t>(1 + at / kBlock), key_.data());
  };
  // out[copied_from, pos) holds plaintext copied there, to be XORed in place; copied_from is at a
  // block boundary.
  std::size_t pos = 0;
  std::size_t copied_from = 0;
  auto seal_copied = [&] {
    if (pos > copied_from) xor_stream(out + copied_from, out + copied_from, pos - copied_from, copied_from);
    copied_from = pos;
  };
  while (pos < length) {
    const auto piece = cursor.pieces[cursor.piece].subspan(cursor.offset);
    const std::size_t take = std::min(piece.size(), length - pos);
    std::size_t n = 0;
    if (pos % kBlock != 0 || take < kSealInPlaceBelow) {
      n = pos % kBlock != 0 ? std::min(take, kBlock - pos % kBlock) : take;
      std::memcpy(out + pos, piece.data(), n);
      pos += n;
    } else {
      seal_copied();
      // Whole blocks only, unless the run ends the message: what follows must start a block.
      n = pos + take == length ? take : take - take % kBlock;
      xor_stream(out + pos, piece.data(), n, pos);
      pos += n;
      copied_from = pos;
    }
    cursor.advance(n);
  }
  seal_copied();
  static constexpr std::uint8_t kZeros[16] = {};
  std::uint8_t lengths[16] = {};  // the associated data is empty: its length is 0
  for (int i = 0; i < 8; ++i) lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
  crypto_onetimeauth_poly1305_update(&mac, out, length);
  crypto_onetimeauth_poly1305_update(&mac, kZeros, (16 - length % 16) % 16);
  crypto_onetimeauth_poly1305_update(&mac, lengths, sizeof lengths);
  crypto_onetimeauth_poly1305_final(&mac, out + length);
  sodium_memzero(&mac, sizeof mac);
  ++nonce_;
  return {};
}

NoiseResult<std::size_t> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
  if (!has_key_) {
    if (!ciphertext.empty()) std::memmove(out, ciphertext.data(), ciphertext.size());
    return ciphertext.size();
  }
  if (nonce_ == kMaxNonce) return platform::fail(NoiseError::NonceExhausted);
  if (ciphertext.size() < crypto_aead_chacha20poly1305_IETF_ABYTES) return platform::fail(NoiseError::DecryptFailed);
  std::uint8_t npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  nonce_bytes(nonce_, npub);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, ciphertext.data(), ciphertext.size(),
                                                ad.data(), ad.size(), npub, key_.data()) != 0) {
    return platform::fail(NoiseError::DecryptFailed);
  }
  ++nonce_;
  return static_cast<std::size_t>(written);
}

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
  mix_hash({});  // empty prologue
}

SymmetricState::~SymmetricState() { sodium_memzero(ck_.data(), ck_.size()); }

void SymmetricState::mix_key(std::span<const std::uint8_t> ikm) {
  Key temp;
  hkdf(ck_, ikm, 2, ck_, temp);
  cipher_.initialize_key(temp);
  sodium_memzero(temp.data(), temp.size());
}

void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

NoiseResult<void> SymmetricState::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                   std::vector<std::uint8_t>& out) {
  auto offset = out.size();
  if (auto r = cipher_.encrypt_with_ad(h_, plaintext, out); !r) return r;
  mix_hash(std::span(out).subspan(offset));
  return {};
}

NoiseResult<std::vector<std::uint8_t>> SymmetricState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> plain(ciphertext.size());
  auto n = cipher_.decrypt_with_ad(h_, ciphertext, plain.data());
  if (!n) return platform::fail(n.error());
  plain.resize(*n);
  mix_hash(ciphertext);
  return plain;
}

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

struct NoiseStream::CipherKeys {
  CipherState send;
  CipherState recv;
};

namespace {

constexpr std::string_view kSignaturePrefix = "noise-libp2p-static-key:";

NoiseError from_stream(StreamError e) {
  return e == StreamError::UnexpectedEof ? NoiseError::UnexpectedEof : NoiseError::StreamFailed;
}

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
  if (length > kNoiseMaxHandshakeMessage) co_return platform::fail(NoiseError::HandshakeTooLarge);
  std::vector<std::uint8_t> body(length);
  if (auto r = co_await read_exact(stream, body); !r) co_return platform::fail(from_stream(r.error()));
  co_return body;
}

std::vector<std::uint8_t> signed_data(std::span<const std::uint8_t> static_key) {
  std::vector<std::uint8_t> data(kSignaturePrefix.begin(), kSignaturePrefix.end());
  data.insert(data.end(), static_key.begin(), static_key.end());
  return data;
}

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
  if (!sig_bytes || !key->verify(signed_data(remote_static), *sig_bytes)) {
    return platform::fail(NoiseError::InvalidSignature);
  }
  auto peer = PeerId::from_public_key(*key);
  if (expected && *expected != peer) return platform::fail(NoiseError::PeerIdMismatch);
  return RemoteIdentity{*key, std::move(peer)};
}

}  // namespace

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
    if (auto r = ss.encrypt_and_hash({}, msg1); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg1); !r) co_return fail(r.error());

    // <- e, ee, s, es
    auto msg2 = co_await read_handshake_frame(*inner);
    if (!msg2) co_return fail(msg2.error());
    if (msg2->size() < noise::kDhLen + noise::kDhLen + kNoiseTagSize + kNoiseTagSize) {
      co_return fail(NoiseError::MalformedMessage);
    }
    std::span<const std::uint8_t> m2(*msg2);
    auto re = m2.first(noise::kDhLen);
    ss.mix_hash(re);
    auto ee = noise::dh(e.secret, re);
    if (!ee) co_return fail(ee.error());
    ss.mix_key(*ee);
    auto rs = ss.decrypt_and_hash(m2.subspan(noise::kDhLen, noise::kDhLen + kNoiseTagSize));
    if (!rs) co_return fail(rs.error());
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
    if (auto r = ss.encrypt_and_hash(s.public_key, msg3); !r) co_return fail(r.error());
    auto se = noise::dh(s.secret, re);
    if (!se) co_return fail(se.error());
    ss.mix_key(*se);
    if (auto r = ss.encrypt_and_hash(payload, msg3); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg3); !r) co_return fail(r.error());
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
    ss.mix_hash(e.public_key);
    auto ee = noise::dh(e.secret, re);
    if (!ee) co_return fail(ee.error());
    ss.mix_key(*ee);
    if (auto r = ss.encrypt_and_hash(s.public_key, msg2); !r) co_return fail(r.error());
    auto es = noise::dh(s.secret, re);
    if (!es) co_return fail(es.error());
    ss.mix_key(*es);
    if (auto r = ss.encrypt_and_hash(payload, msg2); !r) co_return fail(r.error());
    if (auto r = co_await write_frame(*inner, msg2); !r) co_return fail(r.error());

    // -> s, se
    auto msg3 = co_await read_handshake_frame(*inner);
    if (!msg3) co_return fail(msg3.error());
    if (msg3->size() < noise::kDhLen + kNoiseTagSize + kNoiseTagSize) co_return fail(NoiseError::MalformedMessage);
    std::span<const std::uint8_t> m3(*msg3);
    auto rs = ss.decrypt_and_hash(m3.first(noise::kDhLen + kNoiseTagSize));
    if (!rs) co_return fail(rs.error());
    auto se = noise::dh(e.secret, *rs);
    if (!se) co_return fail(se.error());
    ss.mix_key(*se);
    auto remote_payload = ss.decrypt_and_hash(m3.subspan(noise::kDhLen + kNoiseTagSize));
    if (!remote_payload) co_return fail(remote_payload.error());
    auto id = verify_payload(*remote_payload, *rs, expected_remote);
    if (!id) co_return fail(id.error());
    remote.emplace(std::move(*id));
    auto [c1, c2] = ss.split();
    keys->recv = std::move(c1);
    keys->send = std::move(c2);
  }
  co_return std::make_unique<NoiseStream>(std::move(inner), std::move(keys), std::move(remote->peer), remote->key);
}

NoiseStream::NoiseStream(StreamPtr inner, std::unique_ptr<CipherKeys> keys, PeerId remote_peer, PublicKey remote_key)
    : inner_(std::move(inner)),
      keys_(std::move(keys)),
      remote_peer_(std::move(remote_peer)),
      remote_key_(remote_key),
      raw_(kRawFrames * (kNoiseMaxFrame + 2)),
      plain_(kNoiseMaxPlaintext) {}

NoiseStream::~NoiseStream() = default;

// Reads more ciphertext from the inner stream; false at end of stream. The unread bytes (less than
// a frame) move to the front only when the room behind them is less than a whole frame, so most
// reads go on where the last one ended, and every read has room for a frame.
asio::awaitable<StreamResult<bool>> NoiseStream::fill_raw() {
  if (raw_begin_ == raw_end_) {
    raw_begin_ = 0;
    raw_end_ = 0;
  } else if (raw_.size() - raw_end_ < kNoiseMaxFrame + 2) {
    std::memmove(raw_.data(), raw_.data() + raw_begin_, raw_end_ - raw_begin_);
    raw_end_ -= raw_begin_;
    raw_begin_ = 0;
  }
  auto n = co_await inner_->read_some(std::span(raw_).subspan(raw_end_));
  if (!n) co_return platform::fail(n.error());
  raw_end_ += *n;
  co_return *n > 0;
}

asio::awaitable<StreamResult<std::size_t>> NoiseStream::read_some(std::span<std::uint8_t> buffer) {
  if (failed_) co_return platform::fail(StreamError::Protocol);
  if (buffer.empty()) co_return std::size_t{0};
  while (plain_begin_ == plain_end_) {
    // Assemble one whole frame.
    while (raw_end_ - raw_begin_ < 2) {
      auto more = co_await fill_raw();
      if (!more) co_return platform::fail(more.error());
      if (!*more) {
        if (raw_end_ == raw_begin_) co_return std::size_t{0};
        co_return platform::fail(StreamError::UnexpectedEof);
      }
    }
    std::size_t length = (std::size_t{raw_[raw_begin_]} << 8) | raw_[raw_begin_ + 1];
    if (length < kNoiseTagSize) {
      failed_ = true;
      TAVRIX_WARN("libp2p::noise", "Noise frame of {} bytes is shorter than its tag", length);
      co_return platform::fail(StreamError::Protocol);
    }
    while (raw_end_ - raw_begin_ < 2 + length) {
      auto more = co_await fill_raw();
      if (!more) co_return platform::fail(more.error());
      if (!*more) co_return platform::fail(StreamError::UnexpectedEof);
    }
    std::span<const std::uint8_t> frame(raw_.data() + raw_begin_ + 2, length);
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
    if (!n) break;
    raw_begin_ += 2 + length;
    done += *n;
  }
  return done;
}

asio::awaitable<StreamResult<void>> NoiseStream::write(std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> pieces[] = {data};
  co_return co_await write_pieces(pieces, nullptr);
}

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
    const std::span<const std::uint8_t> sealed(out_.get(), static_cast<std::size_t>(p - out_.get()));
    if (auto r = co_await inner_->write(sealed); !r) co_return r;
  } while (left > 0);
  co_return StreamResult<void>{};
}

asio::awaitable<StreamResult<void>> NoiseStream::close_write() { co_return co_await inner_->close_write(); }

void NoiseStream::reset() { inner_->reset(); }

asio::any_io_executor NoiseStream::get_executor() const { return inner_->get_executor(); }

}  // namespace libp2p
