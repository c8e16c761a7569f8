/*
 * Prepares a test server's TLS context and its loopback acceptor, and finds HTTP headers by name.
 * Name lookup compares without regard to case and keeps the earliest match.
 */
#include "support/loopback_listener.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "support/test_certificate.h"

namespace parlevo::test_support {

std::string use_test_certificate(boost::asio::ssl::context& ssl) {
  const TestCertificate cert = make_self_signed_certificate();
  // The certificate goes in before the key, so that OpenSSL can check the key against it.
  ssl.use_certificate_chain(boost::asio::buffer(cert.cert_pem));
  ssl.use_private_key(boost::asio::buffer(cert.key_pem), boost::asio::ssl::context::pem);
  return cert.cert_pem;
}

void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor) {
  using tcp = boost::asio::ip::tcp;
  // Port 0 lets the system choose; the acceptor's local endpoint tells the real port after the
  // bind.
  const tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(ep.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
}

bool same_name(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string first_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

}  // namespace parlevo::test_support
