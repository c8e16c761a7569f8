// Set-up and shut-down shared by the fake servers: a throw-away certificate
// loaded into a TLS context, an acceptor listening on 127.0.0.1 on a free
// port, and the end of a server that runs on its own I/O thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace parlevo::test_support {

// Loads a fresh self-signed certificate for localhost into `ssl`; returns its PEM text.
std::string use_test_certificate(boost::asio::ssl::context& ssl);

// Opens, binds and starts `acceptor` on 127.0.0.1 with a port the system picks.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

// Ends a server whose `io` runs on `thread`: on that thread the acceptor
// closes and every one of `connections` is aborted (waited for at most 2 s),
// then the loop stops and the thread is joined.
template <typename Server>
void shut_down(Server& server) {
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  boost::asio::post(server.io, [&server, done] {
    boost::system::error_code ignored;
    server.acceptor.close(ignored);
    for (auto& c : server.connections) c->abort();
    done->set_value();
  });
  closed.wait_for(std::chrono::seconds(2));
  server.io.stop();
  server.thread.join();
  server.connections.clear();
}

}  // namespace parlevo::test_support
