/*
 * Builds a small certificate chain in memory: a self-signed CA and a server certificate signed
 * with the CA's key, returned as DER bytes, with the server's key as DER and as PEM text. Each
 * certificate is filled in, given its extensions and signed last, because the signature covers
 * everything set before it. The CA's key is dropped on return, so nothing more can be signed under
 * that CA. A failed check throws std::runtime_error.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace libp2p::test {
namespace {

// One deleter covers all three OpenSSL types by overload, so objects held by these pointers are
// freed when check throws.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets the value text refer to the certificates: "hash" reads the subject's public
  // key and "keyid:always" the issuer's key identifier, so both must be set before this runs.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // The certificate takes a copy, appended at the end by -1, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  CertPtr cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // A null issuer makes the certificate name itself as issuer, as a self-signed CA must.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

Der to_der(X509* cert) {
  unsigned char* out = nullptr;
  // With out null, OpenSSL allocates the buffer, which has to go back through OPENSSL_free.
  const int n = i2d_X509(cert, &out);
  check(n > 0, "certificate encoding");
  Der der(out, out + n);
  OPENSSL_free(out);
  return der;
}

}  // namespace

TestPki make_test_pki(const std::vector<std::string>& dns_names) {
  auto ca_key = new_key();
  auto ca = new_certificate(ca_key.get(), "tavrix test CA", nullptr, 1);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  auto key = new_key();
  auto server = new_certificate(key.get(), dns_names.empty() ? "server" : dns_names.front(), ca.get(), 2);
  std::string names;
  // For {"a", "b"} this gives "DNS:a,DNS:b"; an empty list leaves the extension out.
  for (const auto& n : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + n;
  if (!names.empty()) add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  TestPki pki;
  pki.ca_certificate = to_der(ca.get());
  pki.server_certificate = to_der(server.get());
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(key.get(), &out);
  check(n > 0, "key encoding");
  pki.server_key.assign(out, out + n);
  OPENSSL_free(out);
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied while bio is alive.
  const long len = BIO_get_mem_data(bio.get(), &data);
  pki.server_key_pem.assign(data, static_cast<std::size_t>(len));
  return pki;
}

}  // namespace libp2p::test
