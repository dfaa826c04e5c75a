// What a peer sends on a stream: the request-response frame, the transport and discovery codecs on
// both sides, and multistream-select as listener and dialer. The first byte picks the reader, the
// second how many bytes each read hands out. A frame that reads must write back to the same body.

#include <array>
#include <string>

#include "fuzz_support.h"
#include "libp2p/multistream.h"
#include "libp2p/varint.h"
#include "memory_stream.h"
#include "p2p_transport/discover_message_codec.h"
#include "p2p_transport/frame.h"
#include "p2p_transport/message_ack.h"
#include "p2p_transport/transport_message_codec.h"

namespace tavrix_fuzz {
namespace {

namespace asio = boost::asio;
using p2p_transport::DiscoverMessageCodec;
using p2p_transport::TransportMessageCodec;

// Plays the remote peer from the input: fuzz_one wraps the bytes after the two control bytes in a
// MemoryStream, runs one reader on it through run_to_end and checks what comes out. A failed read
// is an ordinary outcome; only a successful frame or negotiation is checked further. The codec
// readers go through read_with, which drops the result, so there the run itself is the test.
// fuzz_seeds writes the same layout, so both must change together.
enum Selector : std::uint8_t {
  kFrame, kTransportRequest, kTransportResponse, kDiscoverRequest, kDiscoverResponse, kAccept, kSelect, kCount
};

// Small enough that the fuzzer reaches the limit; the codecs bring their own.
constexpr std::size_t kFrameLimit = 4096;

// Given to both negotiation calls and also the set their result is checked against in fuzz_one, so
// a name added here needs another comparison there.
const std::array<std::string, 2> kProtocols{"/transport-message/1", "/discover-message/1"};

// Expects a body that is not empty and no longer than kFrameLimit, which fuzz_one ensures. It
// writes through a stream with chunk size 1 and reads back through one with 7, so the outcome must
// not depend on how the bytes are split.
void check_frame_round_trip(const std::vector<std::uint8_t>& body) {
  const auto written = run_to_end([&](asio::any_io_executor ex) -> asio::awaitable<std::vector<std::uint8_t>> {
    MemoryStream out(ex, {}, 1);
    auto ok = co_await p2p_transport::write_frame(out, body);
    FUZZ_CHECK(ok.has_value());
    co_return out.written();
  });
  // The inner coroutine lambda captures nothing and takes what it needs as parameters, so its
  // frame does not lean on a closure object. One of them is still a reference, so `written` must
  // outlive the run.
  const auto again = run_to_end([&](asio::any_io_executor ex) {
    return [](asio::any_io_executor ex, const std::vector<std::uint8_t>& bytes)
               -> asio::awaitable<platform::Result<std::vector<std::uint8_t>, p2p_transport::IoError>> {
      MemoryStream in(ex, bytes, 7);
      co_return co_await p2p_transport::read_frame(in, kFrameLimit);
    }(ex, written);
  });
  FUZZ_CHECK(again.has_value() && *again == body);
}

template <class Codec, bool kRequest>
void read_with(std::span<const std::uint8_t> input, std::size_t chunk) {
  run_to_end([&](asio::any_io_executor e) -> asio::awaitable<bool> {
    MemoryStream in(e, input, chunk);
    typename Codec::Protocol protocol;
    if constexpr (kRequest) {
      auto r = co_await Codec{}.read_request(protocol, in);
      co_return r.has_value();
    } else {
      auto r = co_await Codec{}.read_response(protocol, in);
      co_return r.has_value();
    }
  });
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const std::uint8_t selector = input[0];
  // Ranges from 1 to 16 and is never 0: a byte of 3 gives 4, and 255 gives 255 % 16 + 1 = 16.
  const std::size_t chunk = input[1] % 16 + 1;
  const auto rest = input.subspan(2);
  switch (selector % kCount) {
    case kFrame: {
      auto body = run_to_end([&](asio::any_io_executor ex)
                                 -> asio::awaitable<platform::Result<std::vector<std::uint8_t>, p2p_transport::IoError>> {
        MemoryStream in(ex, rest, chunk);
        co_return co_await p2p_transport::read_frame(in, kFrameLimit);
      });
      if (body) {
        FUZZ_CHECK(body->size() <= kFrameLimit);
        if (!body->empty()) check_frame_round_trip(*body);
      }
      break;
    }
    case kTransportRequest: read_with<TransportMessageCodec, true>(rest, chunk); break;
    case kTransportResponse: read_with<TransportMessageCodec, false>(rest, chunk); break;
    case kDiscoverRequest: read_with<DiscoverMessageCodec, true>(rest, chunk); break;
    case kDiscoverResponse: read_with<DiscoverMessageCodec, false>(rest, chunk); break;
    case kAccept:
    case kSelect: {
      // Both negotiation roles give the same result type, so they share one coroutine and one
      // check of the chosen name.
      const bool accept = selector % kCount == kAccept;
      auto chosen = run_to_end([&](asio::any_io_executor ex) -> asio::awaitable<libp2p::multistream::MultistreamResult<std::string>> {
        MemoryStream peer(ex, rest, chunk);
        if (accept) co_return co_await libp2p::multistream::accept_protocol(peer, kProtocols);
        co_return co_await libp2p::multistream::select_protocol(peer, kProtocols);
      });
      if (chosen) FUZZ_CHECK(*chosen == kProtocols[0] || *chosen == kProtocols[1]);
      break;
    }
    default:
      break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  namespace ms = libp2p::multistream;
  // The 3 makes fuzz_one read 4 bytes at a time. The five-byte payload becomes one varint byte and
  // the body, six bytes in all, so it cannot arrive in a single read.
  auto framed = [](std::uint8_t selector, std::span<const std::uint8_t> body) {
    Bytes out{selector, 3};
    auto length = libp2p::varint::encode(body.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto messages = [](std::uint8_t selector, std::initializer_list<std::string_view> texts) {
    Bytes out{selector, 5};
    for (auto t : texts) {
      auto m = ms::encode_message(t);
      out.insert(out.end(), m.begin(), m.end());
    }
    return out;
  };
  const Bytes payload{0, 1, 2, 3, 250};
  const auto encoded_ack = p2p_transport::encode_message_ack(p2p_transport::MessageAck{});
  const std::string key = "cluster";
  return {
      framed(kFrame, payload),
      Bytes{kFrame, 1},
      framed(kTransportRequest, payload),
      framed(kTransportResponse, encoded_ack),
      framed(kDiscoverRequest, Bytes(key.begin(), key.end())),
      framed(kDiscoverResponse, payload),
      messages(kAccept, {"/multistream/1.0.0", "/unknown/1", "/discover-message/1"}),
      messages(kAccept, {"/multistream/1.0.0", "ls", "/transport-message/1"}),
      messages(kSelect, {"/multistream/1.0.0", "/transport-message/1"}),
      messages(kSelect, {"/multistream/1.0.0", "na", "/discover-message/1"}),
  };
}

}  // namespace tavrix_fuzz
