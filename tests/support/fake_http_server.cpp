/*
 * Runs an HTTP or HTTPS server on loopback and answers from a table of routes. Impl accepts a
 * socket and wraps it in a Connection, which reads a request, lets Impl::answer record it and
 * produce the response, and has prepare turn that into a head and a body. send_head then writes
 * them at once, in paced pieces or only in part, and a kept-alive connection goes back to reading.
 * The routes and the recorded requests are shared with the test's thread under Impl::mu.
 */
#include "support/fake_http_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "support/loopback_listener.h"
#include "support/test_certificate.h"

namespace parlevo::test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// One "bytes=" range of a body of `size` bytes: [first, last], or nothing when unsatisfiable.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(std::string_view range_value, std::size_t size) {
  // A malformed value and an unsatisfiable one both give nothing, and prepare answers both with
  // 416.
  constexpr std::string_view prefix = "bytes=";
  if (range_value.substr(0, prefix.size()) != prefix) return std::nullopt;
  range_value.remove_prefix(prefix.size());
  if (range_value.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = range_value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<std::size_t> {
    // At most 18 digits are accepted, so the sum below cannot overflow a 64-bit size_t.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v;
  };
  const auto a = range_value.substr(0, dash);
  const auto b = range_value.substr(dash + 1);
  if (a.empty()) {  // suffix: the last N bytes
    const auto n = number(b);
    if (!n || *n == 0 || size == 0) return std::nullopt;
    // With size 10, "-3" gives 7 to 9, and "-100" is cut to the whole body, 0 to 9. The test for
    // size 0 above keeps size - 1 from wrapping.
    const std::size_t len = std::min(*n, size);
    return std::make_pair(size - len, size - 1);
  }
  const auto first = number(a);
  // This also refuses an empty body, so size - 1 below cannot wrap.
  if (!first || *first >= size) return std::nullopt;
  if (b.empty()) return std::make_pair(*first, size - 1);
  const auto last = number(b);
  if (!last || *last < *first) return std::nullopt;
  // An end past the body is cut back: "5-100" of 10 bytes gives 5 to 9.
  return std::make_pair(*first, std::min(*last, size - 1));
}

// The common base of the plain and the TLS Connection, which are different template instances, so
// that one server can hold both and abort them through a virtual call.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void abort() = 0;
};

}  // namespace

HttpResponse HttpResponse::with_body(std::string body, std::string content_type) {
  HttpResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

std::string HttpRequestRecord::header(std::string_view name) const { return first_header(headers, name); }

namespace {

// The value of parameter `key` in a header value such as
// `form-data; name="file"; filename="a.mp3"` (quotes removed).
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  std::size_t at = 0;
  // The text before the first semicolon, such as "form-data", is skipped, since parameters start
  // after it.
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    const auto eq = value.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = value.substr(at, eq - at);
    std::string_view rest = value.substr(eq + 1);
    std::string v;
    if (!rest.empty() && rest.front() == '"') {
      const auto close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      v = std::string(rest.substr(1, close - 1));
    } else {
      v = std::string(rest.substr(0, rest.find(';')));
    }
    if (same_name(name, key)) return v;
    at = eq + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<MultipartField>> HttpRequestRecord::multipart() const {
  const std::string type = header("Content-Type");
  // rfind with position 0 is a prefix test, so parameters may follow the media type.
  if (type.rfind("multipart/form-data", 0) != 0) return std::nullopt;
  const auto boundary = header_param(type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  // With boundary "xyz" the parts are separated by "--xyz". The body has to open with it; text
  // ahead of the first delimiter is refused.
  const std::string delimiter = "--" + *boundary;
  std::string_view rest = body;
  if (rest.substr(0, delimiter.size()) != delimiter) return std::nullopt;
  rest.remove_prefix(delimiter.size());
  std::vector<MultipartField> fields;
  for (;;) {
    // At the top of the loop rest stands just behind a delimiter, so what follows is either "--"
    // for the end or a line break that opens another part.
    if (rest.substr(0, 2) == "--") return fields;  // the closing delimiter
    if (rest.substr(0, 2) != "\r\n") return std::nullopt;
    rest.remove_prefix(2);
    const auto head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    std::string_view head = rest.substr(0, head_end);
    rest.remove_prefix(head_end + 4);
    // The line break before a delimiter belongs to the delimiter, so it is searched for as well
    // and left out of the field's body. Line breaks inside the body are kept.
    const auto end = rest.find("\r\n" + delimiter);
    if (end == std::string_view::npos) return std::nullopt;
    MultipartField f;
    f.body = std::string(rest.substr(0, end));
    rest.remove_prefix(end + 2 + delimiter.size());
    bool named = false;
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      // The last header line has no line break of its own, because head was cut before the blank
      // line; the rest of head is then consumed.
      head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (same_name(line.substr(0, colon), "Content-Disposition")) {
        const auto name = header_param(value, "name");
        if (!name) return std::nullopt;
        f.name = *name;
        f.filename = header_param(value, "filename");
        named = true;
      } else if (same_name(line.substr(0, colon), "Content-Type")) {
        f.content_type = std::string(value);
      }
    }
    // A part without a Content-Disposition header makes the whole body invalid, and the fields
    // gathered so far are dropped.
    if (!named) return std::nullopt;
    fields.push_back(std::move(f));
  }
}

// State shared by the connections and the public methods. mu guards routes and requests, and cv is
// signalled when requests grows.
struct FakeHttpServer::Impl : LoopbackServer<ConnectionBase> {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, HttpHandler> routes;
  std::vector<HttpRequestRecord> requests;

  HttpResponse answer(const HttpRequestRecord& r) {
    // The handler is copied under the lock but called after its release, so it may itself call
    // route() or requests() without deadlocking on mu, and a slow handler does not block the
    // test's thread there.
    HttpHandler handler;
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
      cv.notify_all();
      auto it = routes.find({r.method, r.path});
      // HEAD falls back to the GET route; prepare later drops the body but keeps its length.
      if (it == routes.end() && r.method == "HEAD") it = routes.find({"GET", r.path});
      if (it != routes.end()) handler = it->second;
    }
    if (!handler) return HttpResponse::with_body("not found", "text/plain").with_status(404);
    return handler(r);
  }

  // Defined below Connection, because it creates one, while Connection's own code needs this
  // struct to be complete.
  void accept_next();
};

namespace {

// Serves one socket as a chain of asynchronous steps, each started from the completion of the one
// before. The completion handlers capture a shared_ptr to the connection, so it outlives the
// operation it waits for.
template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(FakeHttpServer::Impl& server, Stream stream)
      : server_(server), stream_(std::move(stream)), timer_(server.io) {}

  void start() {
    // A TLS stream can carry no request until its handshake is done; a failed handshake starts no
    // read.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (!ec) self->read_request();
      });
    } else {
      read_request();
    }
  }

  void abort() override {
    // Set first, so that a completion arriving later finds it and starts no new read or write.
    stopped_ = true;
    timer_.cancel();
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  void read_request() {
    if (stopped_) return;
    // A parser takes a single message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    // Raised to 1 GiB, because Beast's default limit for a request body is 1 MB and large uploads
    // would fail.
    parser_->body_limit(1024ull * 1024 * 1024);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      // A client that closes a kept-alive connection between requests also ends up here.
      if (ec) return self->abort();
      self->on_request();
    });
  }

  void on_request() {
    const auto& req = parser_->get();
    HttpRequestRecord r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = req.body();
    r.at = std::chrono::steady_clock::now();
    keep_alive_ = req.keep_alive();
    const bool head = r.method == "HEAD";
    response_ = server_.answer(r);
    prepare(r, head);
    if (response_.delay.count() > 0) {
      timer_.expires_after(response_.delay);
      timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        // A cancelled wait reports an error, so nothing is sent after abort().
        if (!ec) self->send_head();
      });
    } else {
      send_head();
    }
  }

  // Works out the status line, the headers and the part of the body to send.
  void prepare(const HttpRequestRecord& r, bool head) {
    int status = response_.status;
    std::string body = response_.body;
    std::vector<std::pair<std::string, std::string>> extra;
    if (response_.ranges) {
      extra.emplace_back("Accept-Ranges", "bytes");
      const std::string range_value = r.header("Range");
      // Ranges apply to a 200 response; a route with another status keeps its status and full
      // body.
      if (!range_value.empty() && status == 200) {
        const auto range = parse_range(range_value, body.size());
        if (range) {
          status = 206;
          extra.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                  std::to_string(range->second) + "/" + std::to_string(body.size()));
          // The header above needs the full size, so the body is cut after it is built. For 2-4
          // this takes 3 bytes from offset 2.
          body = body.substr(range->first, range->second - range->first + 1);
        } else {
          status = 416;
          extra.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
          body.clear();
        }
      }
    }
    head_ = "HTTP/1.1 " + std::to_string(status) + " " +
            std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : response_.headers) {
      // A length set by the route replaces the computed one, which lets a test announce more bytes
      // than it sends.
      if (same_name(k, "Content-Length")) has_length = true;
      head_ += k + ": " + v + "\r\n";
    }
    for (const auto& [k, v] : extra) head_ += k + ": " + v + "\r\n";
    // Has to come before the Connection header is written, and after_response reads the same flag.
    if (response_.close_after) keep_alive_ = false;
    if (!has_length && !response_.no_length) head_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!keep_alive_) head_ += "Connection: close\r\n";
    head_ += "\r\n";
    // Dropped after Content-Length was computed, so a HEAD reply announces the length a GET would
    // have.
    body_ = head ? std::string() : std::move(body);
    sent_ = 0;
  }

  void send_head() {
    std::string first = head_;
    // Stalling is tested first and so wins over chunk_bytes when both are set.
    if (response_.stall) {
      first += body_.substr(0, std::min(response_.stall_after, body_.size()));
      write(std::move(first), [](Connection&) {});  // then nothing more: the client waits
      return;
    }
    if (response_.chunk_bytes == 0) {
      first += body_;
      sent_ = body_.size();
      write(std::move(first), [](Connection& c) { c.after_response(); });
      return;
    }
    write(std::move(first), [](Connection& c) { c.send_chunk(); });
  }

  void send_chunk() {
    // Reached with nothing left for an empty body, including that of a HEAD reply.
    if (sent_ >= body_.size()) return after_response();
    const std::size_t n = std::min(response_.chunk_bytes, body_.size() - sent_);
    std::string piece = body_.substr(sent_, n);
    sent_ += n;
    write(std::move(piece), [](Connection& c) {
      // Checked before the timer starts, so no pause follows the last piece: 40 bytes in pieces of
      // 10 make four writes and three pauses.
      if (c.sent_ >= c.body_.size()) return c.after_response();
      c.timer_.expires_after(c.response_.chunk_interval);
      c.timer_.async_wait([self = c.shared_from_this()](error_code ec) {
        if (!ec) self->send_chunk();
      });
    });
  }

  template <typename Next>
  void write(std::string data, Next next) {
    if (stopped_) return;
    // async_write does not copy the data, so the handler shares ownership of the string until the
    // write has completed.
    auto buf = std::make_shared<std::string>(std::move(data));
    net::async_write(stream_, net::buffer(*buf),
                     [self = this->shared_from_this(), buf, next](error_code ec, std::size_t) {
                       if (ec) return self->abort();
                       next(*self);
                     });
  }

  void after_response() {
    if (keep_alive_) return read_request();
    error_code ignored;
    // Shuts the sending side alone: the client can still read what is under way and then sees the
    // end of the stream, which marks the end of a body sent without a length.
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  FakeHttpServer::Impl& server_;
  Stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  // Optional so that read_request can rebuild it in place.
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpResponse response_;
  std::string head_;
  std::string body_;
  // Bytes of body_ already handed to write(), not yet necessarily received.
  std::size_t sent_ = 0;
  // Starts as the client's wish for the current request; close_after can turn it off but not on.
  bool keep_alive_ = true;
  bool stopped_ = false;
};

}  // namespace

void FakeHttpServer::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    // An error ends the accept loop, since no further accept is queued.
    if (ec) return;
    // The callback is generic because the stream's type decides which Connection is built.
    add_connection(std::move(socket), [this](auto stream) {
      return std::make_shared<Connection<decltype(stream)>>(*this, std::move(stream));
    });
    accept_next();
  });
}

FakeHttpServer::FakeHttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
  // The socket must be listening before an accept is started on it, and the first accept is queued
  // before the server runs.
  impl_->listen(options.tls);
  impl_->accept_next();
  impl_->run();
}

FakeHttpServer::~FakeHttpServer() { shut_down(*impl_); }

std::uint16_t FakeHttpServer::port() const { return impl_->port(); }

std::string FakeHttpServer::url(std::string_view target) const { return impl_->url("http", "https", target); }

const std::string& FakeHttpServer::certificate_pem() const { return impl_->cert_pem; }

void FakeHttpServer::route(std::string method, std::string path, HttpResponse response) {
  // A fixed response becomes a handler that returns a fresh copy per request, so answer() has one
  // kind of route to deal with.
  route(std::move(method), std::move(path), [response](const HttpRequestRecord&) { return response; });
}

void FakeHttpServer::route(std::string method, std::string path, HttpHandler handler) {
  // The lock lets a test add or replace routes while requests are being served.
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<HttpRequestRecord> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, so the caller can examine it while further requests
  // arrive.
  return impl_->requests;
}

bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Counts requests since the server started, including unmatched ones, and returns at once if n
  // are already there; false means the timeout passed first. A request is counted before its
  // handler runs, so its reply may still be pending.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace parlevo::test_support
