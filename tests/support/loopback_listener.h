// Set-up and shut-down shared by the fake servers: a throw-away certificate
// loaded into a TLS context, an acceptor listening on 127.0.0.1 on a free
// port, each accepted socket handed to a plain or TLS connection, the end of a
// server that runs on its own I/O thread, and header lookup by name.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace parlevo::test_support {

// Loads a fresh self-signed certificate for localhost into `ssl`; returns its PEM text.
std::string use_test_certificate(boost::asio::ssl::context& ssl);

// Opens, binds and starts `acceptor` on 127.0.0.1 with a port the system picks.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

// Whether two header names are the same, ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The value of the first header named `name` (any case), or "" when absent.
std::string first_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

// What a fake server runs on: its I/O loop and thread, the listening acceptor,
// the TLS context and certificate (with tls) and its connections, each of
// which has start() and abort().
template <typename Connection>
struct LoopbackServer {
  boost::asio::io_context io;
  boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  bool tls = false;
  std::string cert_pem;
  std::vector<std::shared_ptr<Connection>> connections;  // server thread only

  // Listens on 127.0.0.1, with a fresh certificate when `use_tls`.
  void listen(bool use_tls) {
    tls = use_tls;
    if (tls) cert_pem = use_test_certificate(ssl);
    listen_on_loopback(acceptor);
  }

  // Runs the I/O loop on the server's own thread.
  void run() {
    thread = std::thread([this] { io.run(); });
  }

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  // "<scheme>://127.0.0.1:<port>" + target, the scheme being `plain` or (with tls) `secure`.
  std::string url(std::string_view plain, std::string_view secure, std::string_view target) const {
    return std::string(tls ? secure : plain) + "://127.0.0.1:" + std::to_string(port()) + std::string(target);
  }

  // The connection `make(stream)` makes over an accepted socket, kept and
  // started: the stream is a TLS one with tls, a plain TCP one otherwise.
  template <typename Make>
  void add_connection(boost::asio::ip::tcp::socket socket, Make make) {
    namespace beast = boost::beast;
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    if (tls) {
      keep(make(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), ssl)));
    } else {
      keep(make(beast::tcp_stream(std::move(socket))));
    }
  }

 private:
  template <typename Made>
  void keep(std::shared_ptr<Made> c) {
    connections.push_back(c);
    c->start();
  }
};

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
