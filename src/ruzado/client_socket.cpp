/*
 * Opens a ws or wss connection with Boost.Beast and puts blocking calls in front of its
 * asynchronous operations. Connecting runs as a chain of handlers on one strand: resolve, TCP
 * connect, TLS if asked for, then the WebSocket upgrade, while the caller waits on a future. Sends
 * are posted to the same strand and waited for in the same way, whereas reads loop there and push
 * messages into the sink. Pending handlers share ownership of the connection state, so it outlives
 * the client object until the last one has run. The blocking calls must not be made on that
 * strand.
 */
#include "ruzado/client_socket.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <mutex>

#include "core/asio_runtime.h"

namespace parlevo::ruzado::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::optional<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  std::string_view rest;
  if (url.substr(0, 5) == "ws://") {
    rest = url.substr(5);
  } else if (url.substr(0, 6) == "wss://") {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return std::nullopt;
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // User info is dropped; the last '@' is the divider, so an earlier one counts as part of it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so its brackets must be handled before a colon can be
  // taken as the port divider.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // An empty port, as in "host:", passes this loop and gets the scheme's default below.
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  if (const std::size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // The request target must start with a slash: "?x=1" becomes "/?x=1", and an empty tail becomes
  // "/".
  out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return out;
}

bool is_loopback_url(std::string_view url) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return false;
  std::string host = parsed->host;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

namespace {

// How a connection attempt ended: the error, and the text that reports it.
struct Handshake {
  beast::error_code ec;
  std::string text;
};

// Hands a connection attempt's end to the caller waiting for it.
struct ConnectDone {
  // Copies of this object travel through the handlers and share one promise. Each path must call
  // it once only, because a second set_value throws.
  std::shared_ptr<std::promise<Handshake>> done;
  void operator()(beast::error_code ec, std::string text = {}) const {
    if (text.empty() && ec) text = ec.message();
    done->set_value(Handshake{ec, std::move(text)});
  }
};

}  // namespace

struct WsClient::Impl : std::enable_shared_from_this<WsClient::Impl> {
  using PlainWs = websocket::stream<beast::tcp_stream>;
  using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // The resolver and the streams are built on this strand, so their handlers run one at a time and
  // the non-atomic members need no lock.
  asio::strand<asio::io_context::executor_type> strand;
  ssl::context ssl_ctx{ssl::context::tls_client};
  tcp::resolver resolver;
  // connect() fills exactly one of the two streams before it posts any work; with_ws relies on
  // that when it dereferences `plain`.
  std::optional<PlainWs> plain;
  std::optional<TlsWs> secure;
  beast::flat_buffer buffer;
  WsUrl url;
  Sink sink;
  // Atomic because the destructor sets it on the caller's thread while on_read tests it on the
  // strand.
  std::atomic<bool> shut{false};

  explicit Impl(asio::io_context& ioc) : strand(asio::make_strand(ioc)), resolver(strand) {}

  template <typename F>
  void with_ws(F&& f) {
    if (secure) {
      f(*secure);
    } else {
      f(*plain);
    }
  }

  // Closes the TCP socket without a WebSocket close. Pending operations then finish with an error,
  // which lets their handlers release this object.
  void drop_socket() {
    beast::error_code ec;
    if (secure) beast::get_lowest_layer(*secure).socket().close(ec);
    if (plain) beast::get_lowest_layer(*plain).socket().close(ec);
  }

  // Resolves the host and connects; the rest of the opening goes on from there.
  void open(ConnectDone finish) {
    // The captured pointer keeps this object alive, and with it the stream that the nested
    // handlers hold by reference.
    auto impl = shared_from_this();
    resolver.async_resolve(url.host, url.port,
                           [impl, finish](beast::error_code ec, tcp::resolver::results_type results) {
                             if (ec) return finish(ec);
                             impl->with_ws([&](auto& ws) {
                               beast::get_lowest_layer(ws).async_connect(
                                   results, [impl, finish, &ws](beast::error_code ec, const tcp::endpoint&) {
                                     if (ec) return finish(ec);
                                     impl->on_connected(ws, finish);
                                   });
                             });
                           });
  }

  // Connected: TLS first where the address asks for it, then the upgrade.
  template <typename Ws>
  void on_connected(Ws& ws, ConnectDone finish) {
    // Audio frames are small and must leave at once.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      auto& tls = ws.next_layer();
      // Sends the host name in the TLS handshake (SNI), so a server with several names can pick
      // the right certificate. It has to be set before the handshake starts.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        return finish(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      // Ties the certificate to the requested host; verify_peer alone would accept a valid chain
      // issued for another name.
      tls.set_verify_callback(ssl::host_name_verification(url.host));
      auto impl = shared_from_this();
      tls.async_handshake(ssl::stream_base::client, [impl, finish, &ws](beast::error_code ec) {
        if (ec) return finish(ec);
        impl->upgrade(ws, finish);
      });
    } else {
      upgrade(ws, finish);
    }
  }

  // The WebSocket handshake; a refused upgrade is told with its HTTP status.
  template <typename Ws>
  void upgrade(Ws& ws, ConnectDone finish) {
    // Parsing removed the IPv6 brackets, so they are put back for the Host header. "::1" on port
    // 9000 gives "[::1]:9000", while a default port is left out.
    std::string host_header = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    const bool default_port = url.port == (url.tls ? "443" : "80");
    if (!default_port) host_header += ":" + url.port;
    // Shared because Beast fills it after this function has returned; the handler's copy keeps it
    // alive.
    auto response = std::make_shared<websocket::response_type>();
    auto impl = shared_from_this();
    ws.async_handshake(*response, host_header, url.target, [impl, finish, &ws, response](beast::error_code ec) {
      if (ec == websocket::error::upgrade_declined) {
        return finish(ec,
                      "HTTP error: " + std::to_string(response->result_int()) + " " + std::string(response->reason()));
      }
      if (ec) return finish(ec);
      Impl::after_handshake(ws);
      finish(ec);
    });
  }

  template <typename Ws>
  static void after_handshake(Ws& ws) {
    // Turns off the TCP stream's timer and the WebSocket's own timeouts and idle pings, so a long
    // silence does not end the connection from this side.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    // Each send goes out as one frame instead of being split.
    ws.auto_fragment(false);
  }

  void read_next() {
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      ws.async_read(buffer, asio::bind_executor(
                                strand, [self, &ws](beast::error_code ec, std::size_t) { self->on_read(ws, ec); }));
    });
  }

  template <typename Ws>
  void on_read(Ws& ws, beast::error_code ec) {
    // A read that completes after shutdown ends here, without a sink call and without another
    // read.
    if (shut) return;
    if (ec) {
      WsMessage m;
      // A close frame from the peer gives Close, with a code only if one was sent. A stream that
      // ends without one gives Ended, and other failures give Error.
      if (ec == websocket::error::closed) {
        m.kind = WsMessage::Kind::Close;
        const auto& reason = ws.reason();
        if (reason.code != websocket::close_code::none) m.close_code = static_cast<std::uint16_t>(reason.code);
        m.data = std::string(reason.reason.data(), reason.reason.size());
      } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
        m.kind = WsMessage::Kind::Ended;
      } else {
        m.kind = WsMessage::Kind::Error;
        m.data = ec.message();
      }
      // This is the sink's last message, as no further read is started.
      sink(std::move(m));
      return;
    }
    WsMessage m;
    m.kind = ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
    m.data = beast::buffers_to_string(buffer.data());
    // async_read appends to the buffer, so without this the next message would arrive with the old
    // one in front.
    buffer.consume(buffer.size());
    // The sink runs on the strand and the next read waits for it. It must not call the blocking
    // sends, which would wait for the strand it is occupying.
    sink(std::move(m));
    read_next();
  }

  // Runs `start(done)` on the strand and waits for `done(error_code)`.
  template <typename Start>
  core::Status run_and_wait(Start start, std::optional<std::chrono::milliseconds> wait = std::nullopt) {
    // The promise is shared so that an operation finishing after the caller gave up still has
    // somewhere to put its result.
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    auto self = shared_from_this();
    asio::post(strand, [self, done, start = std::move(start)]() mutable {
      start([done](beast::error_code ec) { done->set_value(ec); });
    });
    if (wait) {
      // Only the waiting ends here; the operation itself is not cancelled.
      if (fut.wait_for(*wait) != std::future_status::ready) return core::err("operation timed out");
    }
    const beast::error_code ec = fut.get();
    if (ec) return core::err(ec.message());
    return core::ok_status();
  }
};

// The timeout covers the whole chain from name lookup to upgrade, not each step. The error's flag
// is true only when that time ran out.
core::Result<std::unique_ptr<WsClient>, WsClient::ConnectError> WsClient::connect(const std::string& url,
                                                                                  std::chrono::milliseconds timeout,
                                                                                  const std::string& extra_ca_pem) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return core::err(ConnectError{"URL error: unsupported URL scheme or malformed URL", false});
  auto impl = std::make_shared<Impl>(core::runtime::io_context());
  impl->url = *parsed;
  if (parsed->tls) {
    beast::error_code ec;
    impl->ssl_ctx.set_default_verify_paths(ec);
    if (!extra_ca_pem.empty()) {
      impl->ssl_ctx.add_certificate_authority(asio::buffer(extra_ca_pem), ec);
    }
    impl->ssl_ctx.set_verify_mode(ssl::verify_peer);
    impl->secure.emplace(impl->strand, impl->ssl_ctx);
  } else {
    impl->plain.emplace(impl->strand);
  }

  auto done = std::make_shared<std::promise<Handshake>>();
  auto fut = done->get_future();
  asio::post(impl->strand, [impl, finish = ConnectDone{done}] { impl->open(finish); });

  if (fut.wait_for(timeout) != std::future_status::ready) {
    // Cleanup is posted because the socket belongs to the strand. Cancelling the lookup and
    // closing the socket covers whichever step is pending.
    asio::post(impl->strand, [impl] {
      impl->shut = true;
      impl->resolver.cancel();
      impl->drop_socket();
    });
    return core::err(ConnectError{"Connection timed out after " + std::to_string(timeout.count() / 1000) + "s", true});
  }
  Handshake r = fut.get();
  if (r.ec) {
    asio::post(impl->strand, [impl] { impl->drop_socket(); });
    return core::err(ConnectError{r.text, false});
  }
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

WsClient::~WsClient() {
  // The local copy keeps the state alive for the posted task after this object is gone. No close
  // frame is sent here, so a clean goodbye needs send_close first.
  auto impl = impl_;
  impl->shut = true;
  asio::post(impl->strand, [impl] { impl->drop_socket(); });
}

// Call once per connection: a second call would start a second read, and Beast allows one at a
// time. The sink is stored before the first read, so on_read always finds it set.
void WsClient::start_reading(Sink sink) {
  auto impl = impl_;
  asio::post(impl->strand, [impl, sink = std::move(sink)]() mutable {
    impl->sink = std::move(sink);
    impl->read_next();
  });
}

core::Status WsClient::send_text(std::string text) {
  // The write buffer only points at the bytes, so the completion handler shares ownership until
  // the write is done.
  auto data = std::make_shared<std::string>(std::move(text));
  auto impl = impl_;
  return impl->run_and_wait([impl, data](auto done) {
    impl->with_ws([&](auto& ws) {
      // The text or binary mode stays on the stream between writes, so each send sets its own.
      // Beast allows one write at a time, which a single sending thread satisfies because this
      // call returns after its write ends.
      ws.text(true);
      ws.async_write(asio::buffer(*data), [data, done](beast::error_code ec, std::size_t) { done(ec); });
    });
  });
}

core::Status WsClient::send_binary(std::vector<std::uint8_t> bytes) {
  auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  auto impl = impl_;
  return impl->run_and_wait([impl, data](auto done) {
    impl->with_ws([&](auto& ws) {
      ws.binary(true);
      ws.async_write(asio::buffer(*data), [data, done](beast::error_code ec, std::size_t) { done(ec); });
    });
  });
}

// Sends a close without a code and waits for the closing handshake, but no longer than `wait`, so
// a silent peer can't hold the caller.
core::Status WsClient::send_close(std::chrono::milliseconds wait) {
  auto impl = impl_;
  return impl->run_and_wait(
      [impl](auto done) {
        impl->with_ws(
            [&](auto& ws) { ws.async_close(websocket::close_reason{}, [done](beast::error_code ec) { done(ec); }); });
      },
      wait);
}

}  // namespace parlevo::ruzado::client
