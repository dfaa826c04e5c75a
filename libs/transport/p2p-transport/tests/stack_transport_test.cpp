/*
 * Builds the transport stack from real certificate files and runs it over loopback connections.
 * The fixture gives each test its own directory, into which freshly generated keys and
 * certificates are written before their paths go into the TLS configuration. One test checks the
 * errors for unusable files; the other listens on each kind of address, dials it from a second
 * transport and compares the peer identities both ends report. Listener and dialer share a thread
 * pool, and the test thread waits on their futures.
 */
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "p2p_transport/utils.h"
#include "test_certificates.h"
#include "websocket/test_trust_anchor.h"

namespace p2p_transport::utils {
namespace stack_transport_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using libp2p::Multiaddr;

// For literals known to be valid: the parse result is dereferenced unchecked.
Multiaddr addr(const std::string& text) { return *Multiaddr::from_string(text); }

// A private directory of files for one test, removed afterwards.
class TlsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's files.
    dir_ = fs::temp_directory_path() /
           fmt::format("tavrix-wss-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Trust anchors live outside the fixture, so one added by a test would otherwise still be in
    // force for the next test in this process.
    libp2p::websocket::detail::clear_test_trust_anchors();
    std::error_code ec;
    // With the error code overload, a failed removal is ignored instead of throwing out of the
    // teardown.
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Gives a path inside the test's directory without creating anything there, so opening it fails
  // as not found.
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }
  std::string directory() const { return dir_.string(); }

  fs::path dir_;
};

TEST_F(TlsFiles, BuildErrors) {
  const auto pki = libp2p::test::make_test_pki({"localhost"});
  const auto key = write("key.der", pki.server_key);
  const auto cert = write("cert.der", pki.server_certificate);
  const auto pem_key = write("key.pem", std::vector<std::uint8_t>(pki.server_key_pem.begin(), pki.server_key_pem.end()));
  struct Case {
    const char* name;
    TLSCertificateFiles files;
    std::string message;  // exact, or empty for "a TLS layer's text"
  };
  // The first three rows fail while a file is being read and must match word for word. In the last
  // two the files are readable but hold PEM text where DER is expected, so the wording comes from
  // a TLS layer and is left open.
  const Case cases[] = {
      {"missing key file", {{cert}, missing("nokey.der")},
       "cannot read WSS TLS certificate file: No such file or directory"},
      {"missing certificate file", {{cert, missing("nocert.der")}, key},
       "cannot read WSS TLS certificate file: No such file or directory"},
      {"key file is a directory", {{cert}, directory()}, "cannot read WSS TLS certificate file: Is a directory"},
      {"PEM key", {{cert}, pem_key}, ""},
      {"PEM text as the certificate", {{pem_key}, key}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_non_wasm_transport(libp2p::Keypair::generate(), WSSConfig::enabled(c.files));
    ASSERT_FALSE(built.has_value());
    const auto& text = built.error().to_string();
    if (!c.message.empty()) {
      EXPECT_EQ(text, c.message);
    } else {
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(text.starts_with("cannot read")) << text;
      EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
      // The error may be logged, so it must not carry key material. Sixteen characters from offset
      // 40 lie past the PEM header line, in the encoded key itself.
      EXPECT_EQ(text.find(pki.server_key_pem.substr(40, 16)), std::string::npos) << text;
    }
  }
  EXPECT_EQ(TLSCertificateFileError::cannot_read_certificate("Permission denied").debug_string(),
            "CannotReadCertificate(Permission denied)");
}

// Serves one accepted connection of `listener`: upgrades it and reports the peer.
std::future<libp2p::UpgradeResult<std::shared_ptr<libp2p::Connection>>> accept_one(
    asio::thread_pool& pool, libp2p::UpgradedTransport& transport, libp2p::Listener& listener) {
  // The coroutine holds the transport and the listener by reference, so both must outlive the
  // returned future's completion. A failed accept is turned into an UpgradeError, which leaves the
  // caller one result type for both steps.
  return asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<libp2p::UpgradeResult<std::shared_ptr<libp2p::Connection>>> {
        auto pending = co_await listener.accept();
        if (!pending) {
          co_return platform::fail(libp2p::UpgradeError{libp2p::UpgradeError::Kind::Transport, pending.error().to_string()});
        }
        co_return co_await transport.upgrade(std::move(*pending));
      },
      asio::use_future);
}

// Without TLS files the node refuses a /wss listen address but dials /wss; with them it serves
// /wss from the DER files. Plain TCP and /ws go to their own transports.
TEST_F(TlsFiles, ListenAndDialEachKindOfAddress) {
  const auto pki = libp2p::test::make_test_pki({"localhost"});
  const auto files = TLSCertificateFiles{{write("cert.der", pki.server_certificate), write("ca.der", pki.ca_certificate)},
                                         write("key.der", pki.server_key)};
  // The certificate authority is generated for this test and unknown to the system, so the dialing
  // side needs it as a trust anchor to accept the server's certificate.
  libp2p::websocket::detail::add_test_trust_anchor(pki.ca_certificate);
  auto plain = build_non_wasm_transport(libp2p::Keypair::generate(), WSSConfig::disabled());
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  const auto server_key = libp2p::Keypair::generate();
  auto secure = build_non_wasm_transport(server_key, WSSConfig::enabled(files));
  ASSERT_TRUE(secure.has_value()) << secure.error().to_string();
  EXPECT_EQ((*plain)->config().timeout, std::chrono::seconds(5));

  asio::thread_pool pool(2);
  auto refused = (*plain)->listen(pool.get_executor(), addr("/ip4/127.0.0.1/tcp/0/wss"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, libp2p::TransportError::Kind::UnsupportedAddress);

  const auto server_peer = libp2p::PeerId::from_public_key(server_key.public_key());
  for (const std::string listen : {"/ip4/127.0.0.1/tcp/0/wss", "/ip4/127.0.0.1/tcp/0/ws", "/ip4/127.0.0.1/tcp/0"}) {
    SCOPED_TRACE(listen);
    // The pool has two threads; the strand keeps the listener's own handlers from running at the
    // same time.
    auto listener = (*secure)->listen(asio::make_strand(pool.get_executor()), addr(listen));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    // Port 0 lets the system choose a free port, so the address to dial has to be read back from
    // the listener.
    auto bound = (*listener)->local_address();
    EXPECT_EQ(bound.protocols().back().code(), addr(listen).protocols().back().code());
    // /wss by name, so that the certificate's name matches.
    auto target = bound;
    if (bound.protocols().back().code() == libp2p::ProtocolCode::Wss) {
      target = addr(fmt::format("/dns/localhost/tcp/{}/wss", *bound.protocols()[1].port()));
    }
    target.push(libp2p::Protocol::p2p(server_peer));
    auto inbound = accept_one(pool, **secure, **listener);
    auto outbound = asio::co_spawn(pool, (*plain)->dial(pool.get_executor(), target), asio::use_future);
    // Both waits are bounded and come before either get, so a handshake that hangs fails the test
    // here instead of blocking it.
    ASSERT_EQ(outbound.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(inbound.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto out = outbound.get();
    auto in = inbound.get();
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    ASSERT_TRUE(in.has_value()) << in.error().to_string();
    // Each side must report the identity of the other's key pair, which shows that the two ends
    // reached each other and not just that some connection opened.
    EXPECT_EQ((*out)->remote_peer(), server_peer);
    EXPECT_EQ((*in)->remote_peer(), libp2p::PeerId::from_public_key((*plain)->identity().public_key()));
    (*out)->close();
    (*in)->close();
    (*listener)->close();
  }
  // Joining waits until the pool has no work left, which is why each round closes both connections
  // and its listener first.
  pool.join();
}

}  // namespace stack_transport_test
}  // namespace p2p_transport::utils
