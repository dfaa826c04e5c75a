// WebSocket over TLS: a listener with our own test CA, dialled by name with and without the test
// trust anchor, and server settings that cannot work.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/websocket.h"
#include "test_certificates.h"
#include "websocket/test_trust_anchor.h"
#include "ws_support.h"

namespace libp2p {
namespace websocket_tls_test {

namespace asio = boost::asio;
using asio::awaitable;

Multiaddr addr(const std::string& text) { return Multiaddr::from_string(text).value(); }

class WebSocketTls : public ::testing::Test {
 protected:
  // Anchors are set through free functions and belong to no transport, so without this a later
  // test would still trust this CA.
  void TearDown() override { websocket::detail::clear_test_trust_anchors(); }

  // Clears first because the cases share one test body: the second case would otherwise inherit
  // the anchor the first one added and connect. The anchor is in place before the transport is
  // made.
  static std::shared_ptr<Transport> dialer(bool trust_test_ca, const test::TestPki& pki) {
    websocket::detail::clear_test_trust_anchors();
    if (trust_test_ca) websocket::detail::add_test_trust_anchor(pki.ca_certificate);
    return websocket::make_transport({}).value();
  }
};

TEST_F(WebSocketTls, DialsByNameOnlyWithTheAnchorAndTheRightName) {
  const auto pki = test::make_test_pki({"localhost"});
  websocket::Config config;
  // The server's own certificate comes first in the chain, then the CA that issued it.
  config.tls = websocket::TlsServerConfig{pki.server_key, {pki.server_certificate, pki.ca_certificate}};
  auto served = websocket::make_transport(config);
  ASSERT_TRUE(served.has_value()) << served.error().to_string();

  asio::io_context io;
  test::TransportEchoServer server;
  // Port 0 lets the system pick a free port. The real one is read back below from component 1, as
  // the address is ip4, tcp, wss.
  server.start(io.get_executor(), **served, addr("/ip4/127.0.0.1/tcp/0/wss"));
  const auto port = *server.listener->local_address().protocols()[1].port();
  const auto peer = "/p2p/" + PeerId::from_public_key(server.identity.public_key()).to_base58();
  const auto by_name = addr(fmt::format("/dns/localhost/tcp/{}/wss{}", port, peer));
  const auto by_ip = addr(fmt::format("/ip4/127.0.0.1/tcp/{}/wss{}", port, peer));
  EXPECT_EQ(server.listener->local_address().protocols().back().code(), ProtocolCode::Wss);

  struct Case {
    const char* name;
    bool anchor;
    Multiaddr address;
    bool works;
  };
  const Case cases[] = {
      {"by name with the anchor", true, by_name, true},
      {"without the anchor", false, by_name, false},
      {"under a name the certificate does not hold", true, by_ip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = dialer(c.anchor, pki);
    test::run(io, [&]() -> awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto conn = co_await dial(transport, ex, c.address, Keypair::generate());
      EXPECT_EQ(conn.has_value(), c.works);
      if (conn) {
        // A TLS record carries at most 16384 bytes of plaintext, so 70000 bytes need at least five
        // records each way.
        auto msg = test::pattern(70000, 3);
        EXPECT_EQ(co_await test::echo_through(**conn, msg), msg);
        (*conn)->close();
      } else {
        EXPECT_EQ(conn.error().kind, UpgradeError::Kind::Transport);
        // Ties the failure to certificate checking, so a refused connection or a wrong peer id
        // cannot pass for it.
        EXPECT_NE(conn.error().detail.find("certificate verify failed"), std::string::npos) << conn.error().detail;
      }
    }());
  }
  server.stop();
}

TEST_F(WebSocketTls, UnusableServerSettingsFailWithTheTlsText) {
  const auto pki = test::make_test_pki({"localhost"});
  // Same name but separately made keys: its key is well formed and fails only because it does not
  // belong to the certificate.
  const auto other = test::make_test_pki({"localhost"});
  // The PEM text as raw bytes, used below both as a key and as a certificate where DER is
  // expected.
  const std::vector<std::uint8_t> pem_key(pki.server_key_pem.begin(), pki.server_key_pem.end());
  struct Case {
    const char* name;
    websocket::TlsServerConfig tls;
  };
  const Case cases[] = {
      {"PEM key", {pem_key, {pki.server_certificate}}},
      {"key of another certificate", {other.server_key, {pki.server_certificate}}},
      {"no certificate", {pki.server_key, {}}},
      {"certificate not DER", {pki.server_key, {pem_key}}},
      {"empty key", {{}, {pki.server_certificate}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    websocket::Config config;
    config.tls = c.tls;
    // The settings must be refused here, before anything listens.
    auto made = websocket::make_transport(config);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, TransportError::Kind::Tls);
    EXPECT_FALSE(made.error().detail.empty());
    // No key material in the text, in either form.
    EXPECT_EQ(made.error().to_string().find("PRIVATE KEY"), std::string::npos);
    // Offset 40 lies past a header line such as BEGIN PRIVATE KEY, 28 characters with its dashes
    // and newline, so this looks for the encoded key itself.
    EXPECT_EQ(made.error().to_string().find(pki.server_key_pem.substr(40, 20)), std::string::npos);
  }
}

}  // namespace websocket_tls_test
}  // namespace libp2p
