// A throw-away self-signed TLS certificate for servers bound to 127.0.0.1.
#pragma once

#include <string>

namespace parlevo::test_support {

struct TestCertificate {
  std::string cert_pem;  // valid for "localhost" and 127.0.0.1, one day
  std::string key_pem;   // its P-256 private key
};

// A new key pair and certificate on every call.
TestCertificate make_self_signed_certificate();

}  // namespace parlevo::test_support
