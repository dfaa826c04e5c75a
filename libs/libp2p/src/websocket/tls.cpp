/*
 * Builds the OpenSSL contexts for secure WebSocket connections. A client context trusts the
 * built-in web roots plus any test anchors registered before it is made, and requires the peer's
 * certificate to verify. A server context takes its private key and certificate chain from DER
 * bytes in the configuration. Both builders empty OpenSSL's error queue first and turn a failure
 * into a transport error with the oldest queued message. The test anchors are shared by the whole
 * process under a mutex.
 */
#include "websocket/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "websocket/test_trust_anchor.h"
#include "websocket/web_roots.h"

namespace libp2p::websocket::detail {

namespace ssl = boost::asio::ssl;

namespace {

// Guards the list returned by `test_anchors()`; hold it for as long as the list is in use.
std::mutex anchors_mutex;
// Never destroyed: wss connections may be dialled on threads that outlive static destruction.
std::vector<std::vector<std::uint8_t>>& test_anchors() {
  static auto* const anchors = new std::vector<std::vector<std::uint8_t>>();
  return *anchors;
}

// The oldest queued OpenSSL error as text, or `fallback`; the queue is emptied either way.
std::string tls_error_text(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The error queue belongs to the calling thread, so call this right after the failing step and on
// the same thread.
std::unexpected<TransportError> tls_failure(const char* fallback) {
  return platform::fail(TransportError{TransportError::Kind::Tls, tls_error_text(fallback)});
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr from_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  // Parsing moves `p` past the bytes it used, which is what the length check below relies on.
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the certificate mean the file is something else.
  if (cert && p != der.data() + der.size()) return nullptr;
  return cert;
}

void restrict_versions(ssl::context& ctx) {
  // Sets only the lower bound, so TLS 1.3 can still be negotiated where the library offers it.
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
}

}  // namespace

void add_test_trust_anchor(std::span<const std::uint8_t> der_certificate) {
  std::lock_guard lock(anchors_mutex);
  test_anchors().emplace_back(der_certificate.begin(), der_certificate.end());
}

void clear_test_trust_anchors() {
  std::lock_guard lock(anchors_mutex);
  test_anchors().clear();
}

TransportResult<std::shared_ptr<ssl::context>> make_client_context() {
  // Errors left by earlier work on this thread would otherwise be reported as the cause of a
  // failure here.
  ERR_clear_error();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  restrict_versions(*ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
  const auto pem = web_roots_pem();
  // The BIO reads `pem` in place without copying it, so that memory must stay valid until the BIO
  // is freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return tls_failure("cannot read the web roots");
  std::size_t loaded = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the one from the read is released either way. A root
    // that the store refuses is skipped, not fatal.
    if (X509_STORE_add_cert(store, cert) == 1) ++loaded;
    X509_free(cert);
  }
  BIO_free(bio);
  // Reading stops with an end-of-input error; only a short count is a failure.
  ERR_clear_error();
  if (loaded == 0) return platform::fail(TransportError{TransportError::Kind::Tls, "no usable web root"});
  // Held until the function returns, so the list cannot change while it is walked.
  std::lock_guard lock(anchors_mutex);
  for (const auto& der : test_anchors()) {
    auto cert = from_der(der);
    // Unlike a web root, one bad anchor fails the whole context. Trailing bytes queue no OpenSSL
    // error, so that case reports the fallback text.
    if (!cert || X509_STORE_add_cert(store, cert.get()) != 1) return tls_failure("unusable trust anchor");
  }
  // Makes the handshake fail unless the server's chain leads to a root in the store. Matching the
  // host name is not part of this setting.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

TransportResult<std::shared_ptr<ssl::context>> make_server_context(const TlsServerConfig& config) {
  ERR_clear_error();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  restrict_versions(*ctx);
  SSL_CTX* native = ctx->native_handle();

  const unsigned char* p = config.private_key_der.data();
  // The key type is detected from the DER itself, so RSA and EC keys take the same path.
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(config.private_key_der.size()));
  if (!key) return tls_failure("the private key is not a DER key");
  const int used = SSL_CTX_use_PrivateKey(native, key);
  // The context holds its own reference by now, so this one is dropped before the result is
  // checked and no path leaks it.
  EVP_PKEY_free(key);
  if (used != 1) return tls_failure("the private key is not usable");

  if (config.certificate_chain_der.empty()) {
    return platform::fail(TransportError{TransportError::Kind::Tls, "no certificate"});
  }
  for (std::size_t i = 0; i < config.certificate_chain_der.size(); ++i) {
    auto cert = from_der(config.certificate_chain_der[i]);
    if (!cert) return tls_failure("a certificate is not a DER X.509 certificate");
    // The node's own certificate first, then the chain towards the root.
    const int ok = i == 0 ? SSL_CTX_use_certificate(native, cert.get()) : SSL_CTX_add1_chain_cert(native, cert.get());
    // Both calls take their own reference, so `cert` can free its copy at the end of each round.
    if (ok != 1) return tls_failure("a certificate is not usable");
  }
  if (SSL_CTX_check_private_key(native) != 1) return tls_failure("the private key does not match the certificate");
  return ctx;
}

}  // namespace libp2p::websocket::detail
