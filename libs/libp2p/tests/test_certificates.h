#pragma once

// A throw-away certificate authority and server certificates made with OpenSSL, for TLS tests.

#include <cstdint>
#include <string>
#include <vector>

namespace libp2p::test {

using Der = std::vector<std::uint8_t>;

struct TestPki {
  Der ca_certificate;
  Der server_certificate;  // signed by the CA, for the DNS names it was made for
  Der server_key;          // PKCS#8 DER
  std::string server_key_pem;
};

// A fresh CA and a server certificate for `dns_names`.
TestPki make_test_pki(const std::vector<std::string>& dns_names);

}  // namespace libp2p::test
