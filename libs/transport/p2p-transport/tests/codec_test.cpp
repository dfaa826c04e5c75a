/*
 * Pins down the wire format and the refusals of the transport and discover codecs. Each case runs
 * a codec coroutine to its end on an in-memory stream, then compares the bytes written, the value
 * read or the kind of error. Expected bytes are mostly written out by hand, so a change made to
 * writer and reader alike still fails. Log output is captured where the two codecs differ in what
 * they report.
 */
#include <gtest/gtest.h>

#include "libp2p/varint.h"
#include "memory_stream.h"
#include "p2p_transport/discover_message_codec.h"
#include "p2p_transport/transport_message_codec.h"
#include "testing/capturing_recorder.h"

namespace p2p_transport {
namespace codec_test {

using Bytes = std::vector<std::uint8_t>;
using platform::tracing::Level;
using test::MemoryStream;
using test::run;
using transport_provider::TransportError;

// Puts the body's length in front as a varint, the framing both codecs use: {7, 8} becomes {2, 7,
// 8}. From 128 bytes up the length itself takes more than one byte.
Bytes frame(const Bytes& body) {
  Bytes out = libp2p::varint::encode(body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so no test sees an io_context or codec used by
// another.
class CodecTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  TransportMessageCodec transport;
  DiscoverMessageCodec discover;
  TransportMessageProtocol transport_protocol;
  DiscoverMessageProtocol discover_protocol;
};

TEST_F(CodecTest, ProtocolNames) {
  // Peers agree on a protocol by comparing these strings, so a changed name stops nodes from
  // talking to those that still use the old one.
  EXPECT_EQ(transport_protocol.as_str(), "/transport-message/1");
  EXPECT_EQ(discover_protocol.as_str(), "/discover-message/1");
}

TEST_F(CodecTest, TransportRequestTravelsUnchangedAndClosesTheWriteSide) {
  MemoryStream out(io);
  const Bytes payload{7, 0, 255, 1};
  ASSERT_TRUE(run(io, transport.write_request(transport_protocol, out, TransportValueRequest{payload})));
  // Four payload bytes follow the length 4 unchanged, including 0 and 255, so nothing is escaped
  // or cut at a zero.
  EXPECT_EQ(out.written(), (Bytes{4, 7, 0, 255, 1}));
  EXPECT_TRUE(out.write_closed());

  // Reads back exactly what was written, which shows that both directions agree.
  MemoryStream in(io, out.written());
  auto request = run(io, transport.read_request(transport_protocol, in));
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  EXPECT_EQ(request->payload, payload);
}

TEST_F(CodecTest, AcknowledgementWireForms) {
  struct Case {
    MessageAck ack;
    Bytes wire;
  };
  // The last case adds up as follows: option tag 1, case index 4, description tag 1, text length 8
  // and the text "no" 2 make 16, the leading byte. Both integers have their lowest byte first.
  const Case cases[] = {
      {MessageAck{}, {1, 0}},
      {MessageAck{TransportError::transport_not_started()}, {5, 1, 0, 0, 0, 0}},
      {MessageAck{TransportError::can_not_send_message(std::nullopt)}, {6, 1, 1, 0, 0, 0, 0}},
      {MessageAck{TransportError::can_not_send_message("no")},
       {16, 1, 1, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 'n', 'o'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_string(c.ack));
    MemoryStream out(io);
    ASSERT_TRUE(run(io, transport.write_response(transport_protocol, out, TransportValueResponse{c.ack})));
    EXPECT_EQ(out.written(), c.wire);
    EXPECT_TRUE(out.write_closed());
    // Reads the bytes from the table, not those just written, so the reader is tested
    // independently of the writer.
    MemoryStream in(io, c.wire);
    auto response = run(io, transport.read_response(transport_protocol, in));
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    EXPECT_EQ(response->ack, c.ack);
  }
}

TEST_F(CodecTest, AcknowledgementBodies) {
  struct Case {
    // Without the length, which frame() adds in the loop. The framing is therefore correct in each
    // case and only the decoding of the body can fail.
    Bytes body;
    std::optional<MessageAck> ack;  // empty: refused
  };
  const Case cases[] = {
      {{0, 9, 9}, MessageAck{}},  // trailing bytes ignored
      {{1, 2, 0, 0, 0}, MessageAck{TransportError::retry_time_overflow()}},
      {{1, 5, 0, 0, 0}, std::nullopt},  // case index out of range
      {{2}, std::nullopt},              // option tag 2
      {{1, 1, 0, 0, 0}, std::nullopt},  // description tag missing
  };
  for (const auto& c : cases) {
    MemoryStream in(io, frame(c.body));
    auto response = run(io, transport.read_response(transport_protocol, in));
    if (c.ack) {
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->ack, *c.ack);
    } else {
      ASSERT_FALSE(response.has_value());
      // A body that ends too early to decode is Other, while a frame that ends too early is
      // UnexpectedEof, as MalformedFrames checks.
      EXPECT_EQ(response.error().kind(), IoError::Kind::Other);
    }
  }
}

// A declared length of zero and a stream closed without a byte must look the same to the caller:
// same error kind and same log line.
TEST_F(CodecTest, EmptyTransportBodiesAreRefusedWithALog) {
  struct Case {
    const char* name;
    Bytes wire;
    bool request;
    const char* log;
  };
  const Case cases[] = {
      {"zero-length payload", {0}, true, "Received empty request"},
      {"closed without writing", {}, true, "Received empty request"},
      {"zero-length response", {0}, false, "Received empty response"},
      {"response stream closed", {}, false, "Received empty response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before the read, since it can only hold events logged while it is in place.
    testing::support::ScopedCapture capture(Level::Debug);
    MemoryStream in(io, c.wire);
    std::optional<IoError> error;
    if (c.request) {
      auto r = run(io, transport.read_request(transport_protocol, in));
      ASSERT_FALSE(r.has_value());
      error = r.error();
    } else {
      auto r = run(io, transport.read_response(transport_protocol, in));
      ASSERT_FALSE(r.has_value());
      error = r.error();
    }
    EXPECT_EQ(error->kind(), IoError::Kind::UnexpectedEof);
    auto logs = capture->events(Level::Error, "p2p_transport::codec");
    // Requires exactly one entry, and stops the test before logs[0] could be read from an empty
    // list.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].message, c.log);
  }
}

// A body at the limit is read; one byte more is refused from the length alone, before any body
// byte is read (the stream holds no body at all for the refused case).
TEST_F(CodecTest, ReadLimitsAreCheckedBeforeTheBody) {
  {
    // Exactly at the limit, so a comparison that is off by one would refuse it.
    const Bytes body(TransportMessageCodec::kRequestLimit, 0xab);
    MemoryStream in(io, frame(body));
    auto request = run(io, transport.read_request(transport_protocol, in));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->payload.size(), TransportMessageCodec::kRequestLimit);
  }
  {
    const std::string key(DiscoverMessageCodec::kRequestLimit, 'k');
    MemoryStream in(io, frame(Bytes(key.begin(), key.end())));
    auto request = run(io, discover.read_request(discover_protocol, in));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->key, key);
  }
  {
    // The largest answer a descriptor can be read from is taken; the limit stays close to it.
    const Bytes descriptor(128 * 1024, 0x11);
    MemoryStream in(io, frame(descriptor));
    auto response = run(io, discover.read_response(discover_protocol, in));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->value.size(), descriptor.size());
    // Together with the read above, this holds the limit between 131072 and 135168 bytes. Raising
    // it further fails here on purpose of the bound, not of the reader.
    EXPECT_LE(DiscoverMessageCodec::kResponseLimit, 132u * 1024);
  }
  struct Case {
    const char* name;
    std::size_t declared;
    // Selects the reader in the loop; with both flags false the transport request is read.
    bool discover_request;
    bool discover_response;
  };
  const Case cases[] = {
      {"transport request", TransportMessageCodec::kRequestLimit + 1, false, false},
      {"discover request", DiscoverMessageCodec::kRequestLimit + 1, true, false},
      {"discover response", DiscoverMessageCodec::kResponseLimit + 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes header = libp2p::varint::encode(c.declared);
    // The stream ends right after the length. A codec that went on to the body would meet the end
    // of the stream and report UnexpectedEof instead of InvalidData.
    MemoryStream in(io, header);
    std::optional<IoError> error;
    if (c.discover_request) {
      auto r = run(io, discover.read_request(discover_protocol, in));
      ASSERT_FALSE(r.has_value());
      error = r.error();
    } else if (c.discover_response) {
      auto r = run(io, discover.read_response(discover_protocol, in));
      ASSERT_FALSE(r.has_value());
      error = r.error();
    } else {
      auto r = run(io, transport.read_request(transport_protocol, in));
      ASSERT_FALSE(r.has_value());
      error = r.error();
    }
    EXPECT_EQ(error->kind(), IoError::Kind::InvalidData);
    // Only the length was consumed, so the refusal can't depend on the body.
    EXPECT_EQ(in.bytes_read(), header.size());
  }
}

TEST_F(CodecTest, MalformedFrames) {
  struct Case {
    const char* name;
    Bytes wire;
    IoError::Kind kind;
  };
  // A varint byte with its top bit set announces another, so a lone 0x80 is incomplete. Nine bytes
  // carry 63 bits, which leaves the tenth a single bit; 0x02 there would be bit 64 and does not
  // fit. An eleventh byte is too long whatever it holds.
  const Case cases[] = {
      {"ends inside the length", {0x80}, IoError::Kind::UnexpectedEof},
      {"ends inside the body", {3, 1, 2}, IoError::Kind::UnexpectedEof},
      {"length of eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       IoError::Kind::InvalidData},
      {"length above 64 bits", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, IoError::Kind::InvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream in(io, c.wire);
    auto r = run(io, transport.read_request(transport_protocol, in));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

TEST_F(CodecTest, StreamFailuresBecomeIoErrors) {
  MemoryStream in(io, Bytes{5, 1});
  // The frame promises five bytes and holds one. With the error set, the result is Other with the
  // stream's own text, where a plain early end would give UnexpectedEof.
  in.read_error = libp2p::StreamError::Reset;
  auto r = run(io, discover.read_response(discover_protocol, in));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::Other);
  EXPECT_EQ(r.error().to_string(), libp2p::to_string(libp2p::StreamError::Reset));
}

TEST_F(CodecTest, DiscoverExchange) {
  MemoryStream request_out(io);
  ASSERT_TRUE(run(io, discover.write_request(discover_protocol, request_out, DiscoverValueRequest{"ClusterDescriptor_x"})));
  // The key travels as its bare 19 bytes behind the frame length, without a second length of its
  // own.
  EXPECT_EQ(request_out.written(), frame(Bytes{'C', 'l', 'u', 's', 't', 'e', 'r', 'D', 'e', 's', 'c', 'r', 'i', 'p',
                                               't', 'o', 'r', '_', 'x'}));
  EXPECT_TRUE(request_out.write_closed());
  MemoryStream request_in(io, request_out.written());
  auto request = run(io, discover.read_request(discover_protocol, request_in));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->key, "ClusterDescriptor_x");

  MemoryStream response_out(io);
  ASSERT_TRUE(run(io, discover.write_response(discover_protocol, response_out, DiscoverValueResponse{{1, 2, 3}})));
  EXPECT_EQ(response_out.written(), (Bytes{3, 1, 2, 3}));
  MemoryStream response_in(io, response_out.written());
  auto response = run(io, discover.read_response(discover_protocol, response_in));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->value, (Bytes{1, 2, 3}));
}

TEST_F(CodecTest, DiscoverRefusals) {
  // Covers the whole test, so the final check applies to the bad key as well as to the empty
  // messages.
  testing::support::ScopedCapture capture(Level::Debug);
  {
    // 0xff can't occur in UTF-8, so a correctly framed key of one byte is still refused.
    MemoryStream in(io, Bytes{1, 0xff});
    auto r = run(io, discover.read_request(discover_protocol, in));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), IoError::Kind::Other);
    // Compares the full text, so rewording the message in the codec fails this test.
    EXPECT_EQ(r.error().to_string(), "could not extract value: invalid utf-8 sequence of 1 bytes from index 0");
  }
  for (const Bytes& wire : {Bytes{0}, Bytes{}}) {
    MemoryStream request_in(io, wire);
    auto request = run(io, discover.read_request(discover_protocol, request_in));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().kind(), IoError::Kind::UnexpectedEof);
    // An empty value on the requesting side.
    MemoryStream response_in(io, wire);
    auto response = run(io, discover.read_response(discover_protocol, response_in));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind(), IoError::Kind::UnexpectedEof);
  }
  // Discover refusals leave nothing at Error level, in contrast to the transport codec, which logs
  // an empty body as an error.
  EXPECT_TRUE(capture->events(Level::Error).empty());
}

TEST(CodecForms, DebugAndDisplay) {
  EXPECT_EQ(debug_string(MessageAck{}), "MessageAck { error: None }");
  EXPECT_EQ(debug_string(MessageAck{TransportError::can_not_send_message("x")}),
            "MessageAck { error: Some(CanNotSendMessage { description: Some(\"x\") }) }");
  EXPECT_EQ(to_string(TransportValueResponse{}), "TransportValueResponse: TransportValueResponse(MessageAck { error: None })");
  // The quote inside the key must come out escaped, so that the end of the key stays clear in a
  // log line.
  EXPECT_EQ(debug_string(DiscoverValueRequest{"k\"1"}), "DiscoverValueRequest(\"k\\\"1\")");
  EXPECT_EQ(debug_string(DiscoverValueResponse{{1, 20, 255}}), "DiscoverValueResponse([1, 20, 255])");
  // Application payloads may carry secret shares: never printed.
  EXPECT_EQ(debug_string(TransportValueRequest{{42, 43}}), "TransportValueRequest(<omit>)");
}

}  // namespace codec_test
}  // namespace p2p_transport
