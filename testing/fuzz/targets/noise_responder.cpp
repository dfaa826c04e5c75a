// The Noise XX handshake in the responder's role, fed what an initiator sends: the first message,
// the third, then encrypted frames; or, when the first byte has its bit 6 set, in the initiator's
// role (the client's side of every connection), fed what a responder sends: the second message,
// then encrypted frames. The first byte's low six bits set how many bytes each read hands out.
//
// So that the fuzzer can write a third message that decrypts, randomness is fixed in this program:
// every draw gives the same bytes, so the responder's keys are the same in every run and the seeds
// (a real initiator's messages) stay valid. After a handshake, every frame that decrypts is read
// through, and what it yields is never more than what was sent.

#include <sodium.h>

#include <memory>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "libp2p/noise.h"
#include "memory_pipe.h"
#include "memory_stream.h"

namespace tavrix_fuzz {
namespace {

namespace asio = boost::asio;
using libp2p::Keypair;
using libp2p::NoiseRole;

// Each draw starts the same fixed stream over again.
void fixed_bytes(void* out, std::size_t size) {
  static const unsigned char key[crypto_stream_chacha20_KEYBYTES] = {42};
  static const unsigned char nonce[crypto_stream_chacha20_NONCEBYTES] = {};
  crypto_stream_chacha20(static_cast<unsigned char*>(out), size, nonce, key);
}
std::uint32_t fixed_random() {
  std::uint32_t v = 0;
  fixed_bytes(&v, sizeof v);
  return v;
}
std::uint32_t fixed_uniform(std::uint32_t upper) { return upper < 2 ? 0 : fixed_random() % upper; }
const char* fixed_name() { return "fuzz-fixed"; }

randombytes_implementation fixed_implementation = {
    .implementation_name = fixed_name,
    .random = fixed_random,
    .stir = nullptr,
    .uniform = fixed_uniform,
    .buf = fixed_bytes,
    .close = nullptr,
};

const bool fixed_installed = [] {
  randombytes_set_implementation(&fixed_implementation);
  return sodium_init() >= 0;
}();

Keypair identity(std::uint8_t seed) {
  std::vector<std::uint8_t> secret(Keypair::kSecretSize, seed);
  return Keypair::from_secret(secret).value();
}

constexpr std::uint8_t kResponderSeed = 1;
constexpr std::uint8_t kInitiatorSeed = 2;

using HandshakeResult = libp2p::NoiseResult<std::unique_ptr<libp2p::NoiseStream>>;

asio::awaitable<HandshakeResult> handshake(asio::any_io_executor ex, std::span<const std::uint8_t> peer_bytes,
                                           std::size_t chunk, NoiseRole role) {
  const auto own = identity(role == NoiseRole::Responder ? kResponderSeed : kInitiatorSeed);
  co_return co_await libp2p::noise_handshake(std::make_unique<MemoryStream>(ex, peer_bytes, chunk), own, role);
}

// Keeps a copy of everything written through it.
class Recording final : public libp2p::Stream {
 public:
  Recording(libp2p::StreamPtr inner, Bytes& written) : inner_(std::move(inner)), written_(written) {}
  asio::awaitable<libp2p::StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    return inner_->read_some(buffer);
  }
  asio::awaitable<libp2p::StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    written_.insert(written_.end(), data.begin(), data.end());
    return inner_->write(data);
  }
  asio::awaitable<libp2p::StreamResult<void>> close_write() override { return inner_->close_write(); }
  void reset() override { inner_->reset(); }
  asio::any_io_executor get_executor() const override { return inner_->get_executor(); }

 private:
  libp2p::StreamPtr inner_;
  Bytes& written_;
};

constexpr std::uint8_t kInitiatorRole = 64;

// What a real peer in the `speaker` role sends to us, in the other role, over an in-memory
// connection: its handshake messages, then each of `plaintexts` written in one call. With
// `complete` false (an initiator only), its first message alone.
Bytes peer_bytes(std::uint8_t selector, const std::vector<Bytes>& plaintexts, NoiseRole speaker, bool complete = true) {
  Bytes sent{selector};
  asio::io_context io;
  auto [ours, theirs] = libp2p::test::pipe_pair(io, 1 << 20);
  const NoiseRole listener = speaker == NoiseRole::Initiator ? NoiseRole::Responder : NoiseRole::Initiator;
  const auto seed_of = [](NoiseRole role) { return role == NoiseRole::Responder ? kResponderSeed : kInitiatorSeed; };
  auto recorded = std::make_unique<Recording>(std::move(theirs), sent);
  bool speaker_done = false;
  bool listener_done = false;
  asio::co_spawn(
      io,
      [&, stream = std::move(recorded)]() mutable -> asio::awaitable<void> {
        if (!complete) {
          // The first message goes out before the initiator waits for any answer.
          (void)co_await libp2p::noise_handshake(std::move(stream), identity(seed_of(speaker)), speaker);
          co_return;
        }
        auto secured = co_await libp2p::noise_handshake(std::move(stream), identity(seed_of(speaker)), speaker);
        FUZZ_CHECK(secured.has_value());
        for (const auto& p : plaintexts) FUZZ_CHECK((co_await (*secured)->write(p)).has_value());
        FUZZ_CHECK((co_await (*secured)->close_write()).has_value());
        speaker_done = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&, stream = std::move(ours)]() mutable -> asio::awaitable<void> {
        if (!complete) {
          stream->reset();
          co_return;
        }
        auto secured = co_await libp2p::noise_handshake(std::move(stream), identity(seed_of(listener)), listener);
        FUZZ_CHECK(secured.has_value());
        std::vector<std::uint8_t> buffer(4096);
        Bytes received;
        while (true) {
          // The speaker's close ends the reads.
          auto n = co_await (*secured)->read_some(buffer);
          if (!n || *n == 0) break;
          received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        Bytes expected;
        for (const auto& p : plaintexts) expected.insert(expected.end(), p.begin(), p.end());
        FUZZ_CHECK(received == expected);
        listener_done = true;
      },
      asio::detached);
  io.run();
  FUZZ_CHECK(!complete || (speaker_done && listener_done));
  return sent;
}

Bytes initiator_bytes(std::uint8_t selector, const std::vector<Bytes>& plaintexts, bool complete = true) {
  return peer_bytes(selector, plaintexts, NoiseRole::Initiator, complete);
}
Bytes responder_bytes(std::uint8_t selector, const std::vector<Bytes>& plaintexts) {
  return peer_bytes(static_cast<std::uint8_t>(selector | kInitiatorRole), plaintexts, NoiseRole::Responder);
}

// Plays `input` to our responder (or initiator); true when the handshake completed.
bool respond(std::span<const std::uint8_t> input) {
  FUZZ_CHECK(fixed_installed);
  const auto [selector, rest] = select(input);
  const std::size_t chunk = selector % 64 + 1;
  const NoiseRole role = (selector & kInitiatorRole) != 0 ? NoiseRole::Initiator : NoiseRole::Responder;
  return run_to_end([&](asio::any_io_executor ex) -> asio::awaitable<bool> {
    auto secured = co_await handshake(ex, rest, chunk, role);
    if (!secured) co_return false;
    // Every plaintext byte came in a frame that authenticated: never more than was sent.
    std::vector<std::uint8_t> buffer(1000);
    std::size_t total = 0;
    while (true) {
      auto n = co_await (*secured)->read_some(buffer);
      if (!n || *n == 0) break;
      total += *n;
    }
    FUZZ_CHECK(total <= rest.size());
    co_return true;
  });
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) { (void)respond(input); }

std::vector<Bytes> fuzz_seeds() {
  FUZZ_CHECK(fixed_installed);
  const Bytes hello{'h', 'e', 'l', 'l', 'o'};
  // Larger than one frame, so it arrives as two.
  const Bytes large(libp2p::kNoiseMaxPlaintext + 100, 0x3C);
  std::vector<Bytes> seeds{
      initiator_bytes(63, {hello, hello}),
      initiator_bytes(0, {hello}),
      initiator_bytes(40, {large}),
      initiator_bytes(63, {}),
      responder_bytes(63, {hello, hello}),
      responder_bytes(0, {large}),
      responder_bytes(17, {}),
  };
  // Should the responder's keys ever differ between runs, the seeds would stop reaching past the
  // handshake.
  for (const auto& seed : seeds) FUZZ_CHECK(respond(seed));
  seeds.push_back(initiator_bytes(63, {}, false));
  return seeds;
}

}  // namespace tavrix_fuzz
