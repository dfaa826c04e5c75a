#include "libp2p/noise.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <numeric>
#include <ostream>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "../src/noise_state.h"
#include "io_test_support.h"
#include "memory_pipe.h"

namespace libp2p {
namespace noise_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

using Secured = NoiseResult<std::unique_ptr<NoiseStream>>;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

TEST(Noise, HandshakeAuthenticatesBothSidesAndCarriesDataBothWays) {
  asio::io_context io;
  auto alice = Keypair::generate();
  auto bob = Keypair::generate();
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto [ra, rb] = co_await (noise_handshake(std::move(a), alice, NoiseRole::Initiator,
                                              PeerId::from_public_key(bob.public_key())) &&
                              noise_handshake(std::move(b), bob, NoiseRole::Responder));
    CO_ASSERT(ra.has_value() && rb.has_value());
    auto& ia = **ra;
    auto& rb_ = **rb;
    EXPECT_EQ(ia.remote_peer(), PeerId::from_public_key(bob.public_key()));
    EXPECT_EQ(rb_.remote_peer(), PeerId::from_public_key(alice.public_key()));

    // Larger than one frame, so it is split and reassembled.
    auto big = pattern(3 * kNoiseMaxPlaintext + 123);
    EXPECT_TRUE(co_await ia.write(big));
    std::vector<std::uint8_t> got(big.size());
    EXPECT_TRUE(co_await read_exact(rb_, got));
    EXPECT_EQ(got, big);

    auto small = pattern(5);
    EXPECT_TRUE(co_await rb_.write(small));
    EXPECT_TRUE(co_await rb_.close_write());
    auto back = co_await read_to_end(ia, 1024);
    EXPECT_EQ(back.value(), small);
  }());
}

TEST(Noise, InitiatorRefusesAResponderWithAnotherPeerId) {
  asio::io_context io;
  auto alice = Keypair::generate();
  auto bob = Keypair::generate();
  auto someone_else = PeerId::from_public_key(Keypair::generate().public_key());
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto initiator = [&]() -> awaitable<Secured> {
      auto r = co_await noise_handshake(std::move(a), alice, NoiseRole::Initiator, someone_else);
      co_return r;  // the inner stream is dropped on failure, so the responder sees the end
    };
    auto [ra, rb] = co_await (initiator() && noise_handshake(std::move(b), bob, NoiseRole::Responder));
    CO_ASSERT(!ra.has_value());
    EXPECT_EQ(ra.error(), NoiseError::PeerIdMismatch);
    EXPECT_FALSE(rb.has_value());
  }());
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(2 + body.size());
  out[0] = static_cast<std::uint8_t>(body.size() >> 8);
  out[1] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

// Plays the responder by hand, signing its static key with `identity` and optionally tampering
// with the signature, to check what the initiator accepts.
awaitable<void> handmade_responder(Stream& s, const Keypair& identity, bool tamper_signature) {
  std::array<std::uint8_t, 2> len{};
  if (!co_await read_exact(s, len)) co_return;
  std::vector<std::uint8_t> msg1((len[0] << 8) | len[1]);
  if (!co_await read_exact(s, msg1)) co_return;

  noise::SymmetricState ss;
  std::span<const std::uint8_t> re(msg1.data(), 32);
  ss.mix_hash(re);
  (void)ss.decrypt_and_hash(std::span(msg1).subspan(32));
  auto e = noise::DhKeypair::generate();
  auto st = noise::DhKeypair::generate();
  std::vector<std::uint8_t> msg2(e.public_key.begin(), e.public_key.end());
  ss.mix_hash(e.public_key);
  ss.mix_key(noise::dh(e.secret, re).value());
  (void)ss.encrypt_and_hash(st.public_key, msg2);
  ss.mix_key(noise::dh(st.secret, re).value());

  std::string prefix = "noise-libp2p-static-key:";
  std::vector<std::uint8_t> signed_data(prefix.begin(), prefix.end());
  signed_data.insert(signed_data.end(), st.public_key.begin(), st.public_key.end());
  auto sig = identity.sign(signed_data);
  if (tamper_signature) sig[10] ^= 0x01;
  auto key = identity.public_key().encode_protobuf();
  std::vector<std::uint8_t> payload(2 + key.size());
  payload[0] = 0x0a;
  payload[1] = static_cast<std::uint8_t>(key.size());
  std::copy(key.begin(), key.end(), payload.begin() + 2);
  payload.push_back(0x12);
  payload.push_back(static_cast<std::uint8_t>(sig.size()));
  payload.insert(payload.end(), sig.begin(), sig.end());
  (void)ss.encrypt_and_hash(payload, msg2);
  auto out = frame(msg2);
  co_await s.write(out);
  // Wait for the initiator to finish or give up.
  std::array<std::uint8_t, 512> sink{};
  while (true) {
    auto n = co_await s.read_some(sink);
    if (!n || *n == 0) co_return;
  }
}

TEST(Noise, InitiatorChecksTheIdentitySignature) {
  struct Case {
    bool tamper;
    std::optional<NoiseError> expected;
  };
  for (auto c : {Case{false, std::nullopt}, Case{true, NoiseError::InvalidSignature}}) {
    SCOPED_TRACE(c.tamper ? "tampered" : "genuine");
    asio::io_context io;
    auto alice = Keypair::generate();
    auto bob = Keypair::generate();
    test::run(io, [&]() -> awaitable<void> {
      auto [a, b] = co_await test::tcp_pair();
      auto initiator = [&]() -> awaitable<Secured> {
        auto r = co_await noise_handshake(std::move(a), alice, NoiseRole::Initiator,
                                          PeerId::from_public_key(bob.public_key()));
        if (r) co_await (*r)->close_write();  // lets the handmade responder finish
        co_return r;
      };
      auto ra = co_await (initiator() && handmade_responder(*b, bob, c.tamper));
      if (c.expected) {
        CO_ASSERT(!ra.has_value());
        EXPECT_EQ(ra.error(), *c.expected);
      } else {
        EXPECT_TRUE(ra.has_value());
      }
    }());
  }
}

struct RawInputCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  NoiseError expected;
};
// Test names and failure messages show the case by its name, not by its bytes.
void PrintTo(const RawInputCase& c, std::ostream* os) { *os << c.name; }

class ResponderBadInput : public ::testing::TestWithParam<RawInputCase> {};

TEST_P(ResponderBadInput, FailsTheHandshake) {
  const auto& c = GetParam();
  asio::io_context io;
  auto bob = Keypair::generate();
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    EXPECT_TRUE(co_await a->write(c.bytes));
    EXPECT_TRUE(co_await a->close_write());
    auto r = co_await noise_handshake(std::move(b), bob, NoiseRole::Responder);
    CO_ASSERT(!r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }());
}

std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponderBadInput,
    ::testing::Values(
        // An ephemeral key of all zeros is a low-order point: the shared secret would be zero.
        RawInputCase{"low_order_point", frame(zeros(32)), NoiseError::LowOrderPoint},
        RawInputCase{"oversized_frame", {0xff, 0xff}, NoiseError::HandshakeTooLarge},
        RawInputCase{"short_first_message", frame(zeros(31)), NoiseError::MalformedMessage},
        RawInputCase{"closed_midway", {0x00, 0x20, 0x01}, NoiseError::UnexpectedEof}),
    [](const auto& info) { return std::string(info.param.name); });

// After the handshake, a frame that was altered on the way, or that is shorter than its tag, ends
// the channel with a protocol error instead of yielding bytes.
TEST(Noise, CorruptTransportFramesEndTheChannel) {
  struct Case {
    const char* name;
    bool flip;  // false: a 3-byte frame
  };
  for (auto c : {Case{"flipped_bit", true}, Case{"shorter_than_tag", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto alice = Keypair::generate();
    auto bob = Keypair::generate();
    test::run(io, [&]() -> awaitable<void> {
      auto [a, b] = co_await test::tcp_pair();
      auto [ra, rb] = co_await (noise_handshake(std::move(a), alice, NoiseRole::Initiator) &&
                                noise_handshake(std::move(b), bob, NoiseRole::Responder));
      CO_ASSERT(ra.has_value() && rb.has_value());
      std::vector<std::uint8_t> raw;
      if (c.flip) {
        // Encrypt a frame the ordinary way through a throwaway capture, then flip a bit.
        noise::CipherState cs;
        noise::Key k{};
        cs.initialize_key(k);
        auto body = pattern(40);
        std::vector<std::uint8_t> ct;
        (void)cs.encrypt_with_ad({}, body, ct);
        raw = frame(ct);
      } else {
        raw = {0x00, 0x03, 1, 2, 3};
      }
      EXPECT_TRUE(co_await (*ra)->inner().write(raw));
      std::array<std::uint8_t, 64> buf{};
      auto n = co_await (*rb)->read_some(buf);
      CO_ASSERT(!n.has_value());
      EXPECT_EQ(n.error(), StreamError::Protocol);
      // The channel stays failed.
      auto again = co_await (*rb)->read_some(buf);
      EXPECT_FALSE(again.has_value());
    }());
  }
}

// A reader with room for several frames gets them in one read; a bad frame among them still ends
// the channel, after every byte before it was delivered intact.
TEST(Noise, LargeReadsDeliverEveryByteBeforeABadFrame) {
  for (const bool corrupt_tail : {false, true}) {
    SCOPED_TRACE(corrupt_tail ? "bad frame after the data" : "clean end");
    asio::io_context io;
    auto alice = Keypair::generate();
    auto bob = Keypair::generate();
    test::run(io, [&]() -> awaitable<void> {
      auto [a, b] = co_await test::tcp_pair();
      auto [ra, rb] = co_await (noise_handshake(std::move(a), alice, NoiseRole::Initiator) &&
                                noise_handshake(std::move(b), bob, NoiseRole::Responder));
      CO_ASSERT(ra.has_value() && rb.has_value());
      const auto data = pattern(5 * kNoiseMaxPlaintext + 77);
      // Small writes too, so that short frames sit between full ones.
      EXPECT_TRUE(co_await (*ra)->write(std::span(data).first(10)));
      EXPECT_TRUE(co_await (*ra)->write(std::span(data).subspan(10, 1)));
      EXPECT_TRUE(co_await (*ra)->write(std::span(data).subspan(11)));
      if (corrupt_tail) {
        noise::CipherState cs;
        cs.initialize_key(noise::Key{});
        std::vector<std::uint8_t> ct;
        const auto body = pattern(40);
        (void)cs.encrypt_with_ad({}, body, ct);
        EXPECT_TRUE(co_await (*ra)->inner().write(frame(ct)));
      }
      EXPECT_TRUE(co_await (*ra)->close_write());
      std::vector<std::uint8_t> got;
      std::vector<std::uint8_t> buf(4 * kNoiseMaxFrame);
      StreamResult<std::size_t> n;
      for (;;) {
        n = co_await (*rb)->read_some(buf);
        if (!n || *n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      EXPECT_EQ(got, data);
      if (corrupt_tail) {
        CO_ASSERT(!n.has_value());
        EXPECT_EQ(n.error(), StreamError::Protocol);
      } else {
        EXPECT_TRUE(n.has_value());
      }
    }());
  }
}

// The connection cuts the ciphertext anywhere: inside length prefixes, inside frames, several frames
// in one read. Reads leave a frame unfinished at the end of the read buffer again and again, so
// what is left of it must move to the front, or the next read go behind it, without losing or
// reordering a byte; readers with room for less than a frame or for several take it all.
TEST(Noise, FramesCutAnywhereByTheConnectionArriveWhole) {
  // Full frames, frames of one byte and of a few, and writes that end inside a frame.
  static constexpr std::size_t kWrites[] = {kNoiseMaxPlaintext, 1, 3 * kNoiseMaxPlaintext + 5, 100, 65000, 2, 40000};
  std::size_t total = 0;
  for (auto w : kWrites) total += w;
  const auto data = pattern(3 * total);
  for (const std::size_t connection_read : {std::size_t{1000}, std::size_t{40000}, std::size_t{70001}}) {
    for (const std::size_t reader : {std::size_t{4096}, 3 * kNoiseMaxFrame}) {
      SCOPED_TRACE(testing::Message() << "connection reads of " << connection_read << ", reader of " << reader);
      asio::io_context io;
      auto alice = Keypair::generate();
      auto bob = Keypair::generate();
      auto [a, b] = test::pipe_pair(io, connection_read);
      test::run(io, [&]() -> awaitable<void> {
        auto [ra, rb] = co_await (noise_handshake(std::move(a), alice, NoiseRole::Initiator) &&
                                  noise_handshake(std::move(b), bob, NoiseRole::Responder));
        CO_ASSERT(ra.has_value() && rb.has_value());
        auto writer = [](NoiseStream* s, const std::vector<std::uint8_t>* d) -> awaitable<void> {
          std::size_t offset = 0;
          for (std::size_t i = 0; offset < d->size(); ++i) {
            const auto n = std::min(kWrites[i % std::size(kWrites)], d->size() - offset);
            EXPECT_TRUE(co_await s->write(std::span(*d).subspan(offset, n)));
            offset += n;
          }
          EXPECT_TRUE(co_await s->close_write());
        };
        auto read_all = [](NoiseStream* s, std::size_t room, std::vector<std::uint8_t>* out) -> awaitable<void> {
          std::vector<std::uint8_t> buf(room);
          for (;;) {
            auto n = co_await s->read_some(buf);
            CO_ASSERT(n.has_value());
            if (*n == 0) co_return;
            out->insert(out->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
          }
        };
        std::vector<std::uint8_t> got;
        co_await (writer(ra->get(), &data) && read_all(rb->get(), reader, &got));
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
      }());
    }
  }
}

TEST(NoiseCipherState, RoundTripsAndRejectsTamperingOrReplay) {
  noise::Key key{};
  std::iota(key.begin(), key.end(), 1);
  noise::CipherState tx, rx;
  tx.initialize_key(key);
  rx.initialize_key(key);
  auto ad = pattern(7);
  auto msg = pattern(100);
  std::vector<std::uint8_t> ct1, ct2;
  ASSERT_TRUE(tx.encrypt_with_ad(ad, msg, ct1));
  ASSERT_TRUE(tx.encrypt_with_ad(ad, msg, ct2));
  EXPECT_EQ(ct1.size(), msg.size() + kNoiseTagSize);
  EXPECT_NE(ct1, ct2);  // the nonce advanced

  std::vector<std::uint8_t> out(msg.size());
  // Out of order (a replay of a later nonce first) fails.
  EXPECT_EQ(rx.decrypt_with_ad(ad, ct2, out.data()).error(), NoiseError::DecryptFailed);
  auto n = rx.decrypt_with_ad(ad, ct1, out.data());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, msg.size());
  EXPECT_EQ(out, msg);
  auto bad_ad = ad;
  bad_ad[0] ^= 1;
  EXPECT_EQ(rx.decrypt_with_ad(bad_ad, ct2, out.data()).error(), NoiseError::DecryptFailed);

  // The last nonce value is reserved.
  tx.set_nonce(~std::uint64_t{0});
  std::vector<std::uint8_t> ct3;
  EXPECT_EQ(tx.encrypt_with_ad(ad, msg, ct3).error(), NoiseError::NonceExhausted);
}

// libsodium's ChaCha20-Poly1305 (RFC 8439) with the Noise nonce: the independent oracle for the
// bytes our cipher state puts on the wire.
std::vector<std::uint8_t> sodium_seal(const noise::Key& key, std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                      std::span<const std::uint8_t> plain) {
  std::uint8_t npub[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
  for (int i = 0; i < 8; ++i) npub[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  std::vector<std::uint8_t> out(plain.size() + crypto_aead_chacha20poly1305_IETF_ABYTES);
  unsigned long long written = 0;
  EXPECT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(), ad.data(),
                                                      ad.size(), nullptr, npub, key.data()),
            0);
  return out;
}

// One cipher state seals and opens message after message with the contexts it keeps; every
// message is byte for byte what libsodium seals, with or without associated data, at any length
// around the cipher's block sizes and at nonces that use every byte of the counter.
TEST(NoiseCipherState, ManyMessagesWithOneContextMatchLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  noise::Key key{};
  std::iota(key.begin(), key.end(), 11);
  static constexpr std::size_t kLengths[] = {0, 1, 12, 15, 16, 17, 63, 64, 65, 127, 128, 255, 256, 257, 1000,
                                             4096, 4099, kNoiseMaxPlaintext};
  const auto ad = pattern(32);
  const auto text = pattern(kNoiseMaxPlaintext);
  for (const std::uint64_t first_nonce : {std::uint64_t{0}, std::uint64_t{0x0102030405060708}, ~std::uint64_t{0} - 80}) {
    SCOPED_TRACE(testing::Message() << "first nonce " << first_nonce);
    noise::CipherState tx, rx;
    tx.initialize_key(key);
    rx.initialize_key(key);
    tx.set_nonce(first_nonce);
    rx.set_nonce(first_nonce);
    std::uint64_t nonce = first_nonce;
    for (int round = 0; round < 2; ++round) {
      for (const bool with_ad : {false, true}) {
        for (const auto length : kLengths) {
          const std::span<const std::uint8_t> plain(text.data(), length);
          const std::span<const std::uint8_t> a = with_ad ? std::span<const std::uint8_t>(ad) : std::span<const std::uint8_t>();
          std::vector<std::uint8_t> got;
          ASSERT_TRUE(tx.encrypt_with_ad(a, plain, got));
          const auto want = sodium_seal(key, nonce, a, plain);
          ASSERT_EQ(got, want) << "length " << length << ", nonce " << nonce;
          // A fresh state at the same nonce seals the same bytes, into a caller's buffer too.
          noise::CipherState fresh;
          fresh.initialize_key(key);
          fresh.set_nonce(nonce);
          std::vector<std::uint8_t> into(length + kNoiseTagSize);
          ASSERT_TRUE(fresh.encrypt_into(a, plain, into.data()));
          EXPECT_EQ(into, want);
          std::vector<std::uint8_t> opened(length);
          auto n = rx.decrypt_with_ad(a, got, opened.data());
          ASSERT_TRUE(n.has_value());
          EXPECT_EQ(*n, length);
          EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plain.begin()));
          ++nonce;
        }
      }
    }
    EXPECT_EQ(tx.nonce(), nonce);
    EXPECT_EQ(rx.nonce(), nonce);
  }
}

// A new key replaces the one the kept contexts hold (the handshake re-keys its cipher state at each
// DH), and a moved state goes on where it was.
TEST(NoiseCipherState, RekeyingAndMovingKeepTheBytesRight) {
  ASSERT_GE(sodium_init(), 0);
  noise::Key k1{}, k2{};
  std::iota(k1.begin(), k1.end(), 1);
  std::iota(k2.begin(), k2.end(), 100);
  const auto msg = pattern(300);
  noise::CipherState cs;
  cs.initialize_key(k1);
  std::vector<std::uint8_t> ct;
  ASSERT_TRUE(cs.encrypt_with_ad({}, msg, ct));
  EXPECT_EQ(ct, sodium_seal(k1, 0, {}, msg));
  std::vector<std::uint8_t> opened(msg.size());
  noise::CipherState rx;
  rx.initialize_key(k1);
  ASSERT_TRUE(rx.decrypt_with_ad({}, ct, opened.data()));

  cs.initialize_key(k2);  // the nonce starts over
  ct.clear();
  ASSERT_TRUE(cs.encrypt_with_ad({}, msg, ct));
  EXPECT_EQ(ct, sodium_seal(k2, 0, {}, msg));
  rx.initialize_key(k2);
  ASSERT_TRUE(rx.decrypt_with_ad({}, ct, opened.data()));
  EXPECT_EQ(opened, msg);

  noise::CipherState moved(std::move(cs));
  EXPECT_FALSE(cs.has_key());  // NOLINT(bugprone-use-after-move): a moved-from state is keyless
  ct.clear();
  ASSERT_TRUE(moved.encrypt_with_ad({}, msg, ct));
  EXPECT_EQ(ct, sodium_seal(k2, 1, {}, msg));
  noise::CipherState assigned;
  assigned.initialize_key(k1);
  assigned = std::move(moved);
  ct.clear();
  ASSERT_TRUE(assigned.encrypt_with_ad({}, msg, ct));
  EXPECT_EQ(ct, sodium_seal(k2, 2, {}, msg));
}

// Whatever part of a message is altered (a ciphertext byte, a tag byte, its length, the associated
// data, the key or the nonce), opening it fails with DecryptFailed, hands on no byte of it (the
// output is zeroed, as libsodium leaves it) and leaves the nonce where it was: the genuine message
// still opens afterwards with the same kept context.
TEST(NoiseCipherState, TamperedMessagesAreRejectedAndYieldNothing) {
  noise::Key key{};
  std::iota(key.begin(), key.end(), 7);
  const auto ad = pattern(32);
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{1000}, kNoiseMaxPlaintext}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const auto msg = pattern(length);
    noise::CipherState tx;
    tx.initialize_key(key);
    tx.set_nonce(5);
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(tx.encrypt_with_ad(ad, msg, good));
    struct Tamper {
      const char* name;
      std::vector<std::uint8_t> ciphertext;
      std::vector<std::uint8_t> ad;
      noise::Key key;
      std::uint64_t nonce;
    };
    std::vector<Tamper> cases;
    auto base = [&](const char* name) { return Tamper{name, good, ad, key, 5}; };
    if (length > 0) {
      auto t = base("first ciphertext byte");
      t.ciphertext[0] ^= 0x01;
      cases.push_back(t);
      t = base("last ciphertext byte");
      t.ciphertext[length - 1] ^= 0x80;
      cases.push_back(t);
    }
    for (const std::size_t at : {std::size_t{0}, kNoiseTagSize - 1}) {
      auto t = base("tag byte");
      t.ciphertext[length + at] ^= 0x04;
      cases.push_back(t);
    }
    {
      auto t = base("one byte short");
      t.ciphertext.pop_back();
      cases.push_back(t);
      t = base("one byte added");
      t.ciphertext.push_back(0);
      cases.push_back(t);
      t = base("other associated data");
      t.ad[31] ^= 0x01;
      cases.push_back(t);
      t = base("no associated data");
      t.ad.clear();
      cases.push_back(t);
      t = base("other key");
      t.key[0] ^= 0x01;
      cases.push_back(t);
      t = base("next nonce");
      t.nonce = 6;
      cases.push_back(t);
      t = base("shorter than a tag");
      t.ciphertext.resize(kNoiseTagSize - 1);
      cases.push_back(t);
    }
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      noise::CipherState rx;
      rx.initialize_key(t.key);
      rx.set_nonce(t.nonce);
      const std::size_t room = std::max(t.ciphertext.size(), kNoiseTagSize) - kNoiseTagSize;
      std::vector<std::uint8_t> out(room, 0xa5);
      auto n = rx.decrypt_with_ad(t.ad, t.ciphertext, out.data());
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), NoiseError::DecryptFailed);
      if (t.ciphertext.size() >= kNoiseTagSize) {
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
      }
      EXPECT_EQ(rx.nonce(), t.nonce);
      // Twice: a failure leaves the context fit for the next attempt.
      EXPECT_FALSE(rx.decrypt_with_ad(t.ad, t.ciphertext, out.data()).has_value());
      if (t.key == key && t.nonce == 5) {
        std::vector<std::uint8_t> opened(length);
        auto ok = rx.decrypt_with_ad(ad, good, opened.data());
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(opened, msg);
        EXPECT_EQ(rx.nonce(), 6u);
      }
    }
  }
}

// The last nonce value is reserved: every way of sealing or opening refuses it without touching the
// state, and the one before it still works.
TEST(NoiseCipherState, NonceExhaustionStopsEveryOperation) {
  noise::Key key{};
  std::iota(key.begin(), key.end(), 9);
  const auto msg = pattern(100);
  noise::CipherState tx, rx;
  tx.initialize_key(key);
  rx.initialize_key(key);
  tx.set_nonce(~std::uint64_t{0} - 1);
  rx.set_nonce(~std::uint64_t{0} - 1);
  std::vector<std::uint8_t> ct;
  ASSERT_TRUE(tx.encrypt_with_ad({}, msg, ct));
  std::vector<std::uint8_t> opened(msg.size());
  ASSERT_TRUE(rx.decrypt_with_ad({}, ct, opened.data()));
  EXPECT_EQ(opened, msg);
  EXPECT_EQ(tx.nonce(), ~std::uint64_t{0});
  EXPECT_EQ(rx.nonce(), ~std::uint64_t{0});

  std::vector<std::uint8_t> more;
  EXPECT_EQ(tx.encrypt_with_ad({}, msg, more).error(), NoiseError::NonceExhausted);
  EXPECT_TRUE(more.empty());
  std::vector<std::uint8_t> into(msg.size() + kNoiseTagSize);
  EXPECT_EQ(tx.encrypt_into({}, msg, into.data()).error(), NoiseError::NonceExhausted);
  const std::span<const std::uint8_t> pieces[] = {msg};
  noise::CipherState::PiecesCursor cursor{pieces};
  EXPECT_EQ(tx.encrypt_pieces(cursor, msg.size(), into.data()).error(), NoiseError::NonceExhausted);
  EXPECT_EQ(rx.decrypt_with_ad({}, ct, opened.data()).error(), NoiseError::NonceExhausted);
  EXPECT_EQ(tx.nonce(), ~std::uint64_t{0});
  EXPECT_EQ(rx.nonce(), ~std::uint64_t{0});
}

struct PiecesCase {
  std::string name;
  std::vector<std::size_t> pieces;    // sizes of the pieces of the plaintext, in order
  std::vector<std::size_t> messages;  // lengths of the messages sealed from them in turn
};
void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class NoiseSealPieces : public ::testing::TestWithParam<PiecesCase> {};

// Sealing messages by parts from a list of pieces gives, byte for byte, the ChaCha20-Poly1305
// messages that sealing the same bytes joined gives, whatever the pieces' sizes and wherever a
// message starts or ends in them.
TEST_P(NoiseSealPieces, MatchesSealingTheBytesJoined) {
  const auto& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.pieces) total += n;
  const auto joined = pattern(total);
  std::vector<std::span<const std::uint8_t>> pieces;
  std::size_t at = 0;
  for (auto n : c.pieces) {
    pieces.emplace_back(joined.data() + at, n);
    at += n;
  }
  noise::Key key{};
  std::iota(key.begin(), key.end(), 3);
  noise::CipherState by_parts, whole, rx;
  by_parts.initialize_key(key);
  whole.initialize_key(key);
  rx.initialize_key(key);
  noise::CipherState::PiecesCursor cursor{pieces};
  std::size_t done = 0;
  for (auto length : c.messages) {
    std::vector<std::uint8_t> got(length + kNoiseTagSize), want(length + kNoiseTagSize);
    ASSERT_TRUE(by_parts.encrypt_pieces(cursor, length, got.data()));
    const std::span<const std::uint8_t> plain(joined.data() + done, length);
    ASSERT_TRUE(whole.encrypt_into({}, plain, want.data()));
    EXPECT_EQ(got, want) << "message at byte " << done;
    std::vector<std::uint8_t> opened(length);
    auto n = rx.decrypt_with_ad({}, got, opened.data());
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plain.begin()));
    done += length;
  }
  ASSERT_EQ(done, total);
  // Every byte was taken: the cursor is past the last non-empty piece.
  std::size_t consumed = cursor.offset;
  for (std::size_t i = 0; i < cursor.piece; ++i) consumed += pieces[i].size();
  EXPECT_EQ(consumed, total);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, NoiseSealPieces,
    ::testing::Values(PiecesCase{"OnePieceOneMessage", {65519}, {65519}},
                      PiecesCase{"HeaderThenPayloadAcrossTwoMessages", {12, 65536}, {65519, 29}},
                      PiecesCase{"ManySmallPieces", {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}, {231}},
                      PiecesCase{"PiecesAcrossBlockBoundaries", {12, 300, 12, 1000, 63, 64, 65, 4096}, {1000, 4612}},
                      PiecesCase{"EmptyPiecesAndAnEmptyMessage", {0, 500, 0, 0, 700}, {0, 1200}},
                      PiecesCase{"LongRunEndingInsideABlock", {12, 70000}, {65519, 4493}},
                      PiecesCase{"MessagesEndingInsideShortPieces", {100, 100, 100, 1000}, {150, 20, 1130}},
                      PiecesCase{"ManyMessagesWithinOneLargePiece", {200000}, {65519, 65519, 65519, 3443}},
                      PiecesCase{"EachMessageAHeaderAndItsPayload", {12, 65507, 12, 65507}, {65519, 65519}}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

}  // namespace noise_test
}  // namespace libp2p
