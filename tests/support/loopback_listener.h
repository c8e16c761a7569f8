// Set-up shared by the fake servers: a throw-away certificate loaded into a TLS
// context, and an acceptor listening on 127.0.0.1 on a free port.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <string>

namespace parlevo::test_support {

// Loads a fresh self-signed certificate for localhost into `ssl`; returns its PEM text.
std::string use_test_certificate(boost::asio::ssl::context& ssl);

// Opens, binds and starts `acceptor` on 127.0.0.1 with a port the system picks.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace parlevo::test_support
