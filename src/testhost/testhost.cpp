/*
 * Runs an HTTP and WebSocket server on a single io_context with one thread of its own. The accept
 * loop gives a loopback connection to an HttpSession, which reads one request at a time, checks
 * its origin and then its token, and answers it or hands the socket to a WsSession. That session
 * passes page messages to the bridge and carries answers and bus events back. Work from other
 * threads is posted to the io_context, so sockets and write queues need no locks; the bridge
 * pointer is atomic and the hooks have a mutex.
 */
#include "testhost/testhost.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <variant>

#include "app_config/scope.h"
#include "assets/page_scheme.h"
#include "core/diag.h"
#include "core/file_answer.h"
#include "core/json.h"
#include "core/secret.h"
#include "core/text.h"
#include "ipc/file_drop.h"
#include "ipc/ipc.h"

namespace parlevo::testhost {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The value comes back still percent-encoded, and the first match wins: "/a?x=1&token=ab" gives
// "ab" for "token". A missing parameter and an empty one both give an empty text, so callers
// cannot tell them apart.
std::string query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // Without the npos test, a bare "token" would match, and eq + 1 would wrap to 0 and return the
    // name as its own value.
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

// With no '?', find gives npos and substr keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool is_loopback_peer(std::string_view address) {
  boost::system::error_code ec;
  auto addr = net::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).is_loopback();
  return addr.is_loopback();
}

std::string token_cookie(unsigned short port) { return std::string(kTokenCookiePrefix) + std::to_string(port); }

std::optional<std::string> request_token(std::string_view target, std::string_view cookie_header,
                                         std::string_view authorization_header, std::string_view cookie_name) {
  // An empty query token counts as absent, and the search goes on to the cookies.
  std::string from_query = query_value(target, "token");
  if (!from_query.empty()) return from_query;
  std::string_view cookies = cookie_header;
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    std::string_view part = cookies.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    // The whole name must match, so the cookie of port 5000 is not taken for that of port 50001.
    // Only the first '=' splits, which keeps later ones in the value. A cookie of this name ends
    // the search even when its value is empty.
    if (eq != std::string_view::npos && part.substr(0, eq) == cookie_name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies = cookies.substr(semi + 1);
  }
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization_header.starts_with(kBearer)) return std::string(authorization_header.substr(kBearer.size()));
  return std::nullopt;
}

bool from_own_pages(unsigned short port, std::string_view host, std::string_view origin, std::string_view fetch_site) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  // A name such as a rebound DNS name never reaches the routes.
  if (host != authority && host != "127.0.0.1") return false;
  if (!origin.empty() && origin != "http://" + authority) return false;
  return fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
}

// The asset table and the bus are held by reference and must outlive the server. ioc is declared
// before the guard and the acceptor because both refer to it and must be destroyed first.
struct Server::Impl {
  const assets::AssetTable& table;
  std::string csp;
  ipc::EventBus& bus;
  std::string token;
  std::atomic<ipc::Bridge*> bridge{nullptr};
  std::mutex hooks_mu;
  Hooks hooks;
  net::io_context ioc;
  // Keeps ioc.run() from returning when no handler is pending.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  unsigned short port = 0;

  Impl(const assets::AssetTable& t, std::string c, ipc::EventBus& b, std::string tok)
      : table(t), csp(std::move(c)), bus(b), token(tok.empty() ? random_token() : std::move(tok)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string cookie_name() const { return token_cookie(port); }

  void accept();
};

namespace {

// One page's WebSocket. Pending reads and writes hold a shared pointer and keep the session alive,
// while the bus and bridge callbacks hold only weak ones, so a message that arrives after the
// session has ended is dropped.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server::Impl& server, tcp::socket socket, std::string label)
      : server_(server), ws_(std::move(socket)), label_(std::move(label)) {}

  void run(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // HttpSession has already read the upgrade request from the socket, so it is passed in here
    // instead of being read again.
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->on_open();
    });
  }

 private:
  void on_open() {
    std::weak_ptr<WsSession> weak = shared_from_this();
    net::io_context& ioc = server_.ioc;
    // Attached only after the handshake, when messages can be written. The callback posts to the
    // io_context instead of sending directly, so the publisher's thread never touches the socket
    // or the queue.
    endpoint_ = server_.bus.attach(label_, [weak, &ioc](const std::string& message) {
      net::post(ioc, [weak, message] {
        if (auto self = weak.lock()) self->send(message);
      });
    });
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A normal close also arrives here as an error. Detaching and starting no further read lets
      // the session go once its last pending write is done.
      if (ec) {
        self->server_.bus.detach(self->endpoint_);
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      // The buffer must be emptied, or the next message would be appended to this one.
      self->buffer_.consume(self->buffer_.size());
      self->on_message(std::move(text));
      // The next read starts only after on_message returns, so messages reach the bridge in the
      // order they came.
      self->read();
    });
  }

  void on_message(std::string text) {
    ipc::Bridge* bridge = server_.bridge.load();
    std::weak_ptr<WsSession> weak = shared_from_this();
    net::io_context& ioc = server_.ioc;
    // May be called later and from another thread: it owns its answer and moves the sending to the
    // server's thread.
    auto reply = [weak, &ioc](std::string answer) {
      net::post(ioc, [weak, answer = std::move(answer)] {
        if (auto self = weak.lock()) self->send(answer);
      });
    };
    // An error answer needs the request's id, so a text that does not parse gets no answer at all.
    if (!bridge) {
      auto parsed = ipc::parse_request(text);
      if (parsed) reply(ipc::error_message(parsed->id, "bridge unavailable"));
      return;
    }
    bridge->handle_message(ipc::Caller{label_, endpoint_}, true, text, reply);
  }

  // Runs only in tasks posted to the io_context. A WebSocket stream allows one write at a time, so
  // a message that arrives during a write waits in the queue.
  void send(const std::string& message) {
    queue_.push_back(message);
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front element, which therefore stays queued until the write ends.
    // Adding to the back of a deque does not move it.
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      if (self->queue_.empty())
        self->writing_ = false;
      else
        self->write();
    });
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  ipc::EventBus::EndpointId endpoint_ = 0;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
};

// One HTTP connection. The next request is read only after the current answer is written, so req_
// stays valid while a request is handled.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void run() { read(); }

 private:
  void read() {
    // Each read needs a fresh message. buffer_ is kept, since it may already hold the start of the
    // next request.
    req_ = {};
    // The deadline is set only here, so the 30 seconds cover both waiting for a request and
    // writing its answer.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->handle();
    });
  }

  void reply(http::status status, std::string body, std::string content_type = "text/plain; charset=utf-8",
             const std::optional<std::string>& csp = std::nullopt, bool set_cookie = false, bool cacheable = false) {
    // Shared with the completion handler, because the response must live until the asynchronous
    // write ends.
    auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
    res->set(http::field::content_type, content_type);
    res->set(http::field::cache_control, cacheable ? "private, max-age=3600" : "no-store");
    if (csp) res->set("Content-Security-Policy", *csp);
    if (set_cookie)
      res->set(http::field::set_cookie,
               server_.cookie_name() + "=" + server_.token + "; Path=/; HttpOnly; SameSite=Strict");
    res->keep_alive(req_.keep_alive());
    if (req_.method() == http::verb::head) {
      // A HEAD answer states the length the body would have had but sends none of it.
      res->content_length(body.size());
    } else {
      res->body() = std::move(body);
      res->prepare_payload();
    }
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  template <class Name>
  std::string_view header(Name name) const {
    // An absent header gives an empty view. The view points into req_ and is valid only until that
    // is moved or replaced.
    auto value = req_[name];
    return std::string_view(value.data(), value.size());
  }

  void handle() {
    std::string_view target(req_.target().data(), req_.target().size());
    // Where the request comes from is checked on every route, before the
    // token: the cookie reaches this port from pages on any port.
    if (!from_own_pages(server_.port, header(http::field::host), header(http::field::origin), header("Sec-Fetch-Site")))
      return reply(http::status::forbidden, "forbidden\n");
    auto given =
        request_token(target, header(http::field::cookie), header(http::field::authorization), server_.cookie_name());
    if (!given || !token_matches(server_.token, *given)) return reply(http::status::forbidden, "forbidden\n");
    // Only a token given in the query is turned into a cookie; the page's later requests then need
    // no token in their addresses.
    bool token_in_query = !query_value(target, "token").empty();

    if (websocket::is_upgrade(req_)) {
      if (path_of(target) != kIpcPath) return reply(http::status::not_found, "not found\n");
      std::string label = query_value(target, "window");
      // Any other label, or none, counts as the main window.
      if (label != "overlay") label = "main";
      // The WebSocket stream brings its own timeouts, and the deadline left from reading the
      // request would cut the connection.
      stream_.expires_never();
      // The socket and request move to the new session. No further read is started here, so this
      // HttpSession ends when the handler returns.
      std::make_shared<WsSession>(server_, stream_.release_socket(), std::move(label))->run(std::move(req_));
      return;
    }
    std::string_view path = path_of(target);
    if (path == kOpenedPath || path == kDeepLinkPath || path == kWindowsPath) return handle_test_route(path);
    if (path == kFileDropPath) return handle_file_drop();
    if (path == kAssetPath) return handle_asset(target);
    if (req_.method() != http::verb::get && req_.method() != http::verb::head)
      return reply(http::status::method_not_allowed, "method not allowed\n");
    auto served = assets::serve(server_.table, path_of(target), server_.csp);
    if (!served) return reply(http::status::not_found, served.error() + "\n");
    auto& page = *served;
    // A page carries fresh nonces on every load; the other embedded files stay
    // the same for the program's life, so the browser keeps them (a reload
    // fetches a page's few hundred modules once).
    const bool cacheable = !page.csp.has_value();
    reply(http::status::ok, std::move(page.body), page.content_type, page.csp, token_in_query, cacheable);
  }

  void handle_test_route(std::string_view path) {
    Hooks hooks;
    {
      // The hooks are copied under the lock and called without it, so a slow hook does not block
      // set_hooks.
      std::lock_guard lock(server_.hooks_mu);
      hooks = server_.hooks;
    }
    if (path == kOpenedPath || path == kWindowsPath) {
      if (req_.method() != http::verb::get) return reply(http::status::method_not_allowed, "method not allowed\n");
      if (path == kWindowsPath)
        return reply(http::status::ok, hooks.windows ? hooks.windows() : "{}", "application/json");
      return reply(http::status::ok, hooks.opened ? hooks.opened() : "[]", "application/json");
    }
    if (req_.method() != http::verb::post) return reply(http::status::method_not_allowed, "method not allowed\n");
    if (!hooks.deep_link) return reply(http::status::not_found, "not found\n");
    if (auto taken = hooks.deep_link(req_.body()); !taken)
      return reply(http::status::bad_request, taken.error() + "\n");
    reply(http::status::ok, "");
  }

  void handle_file_drop() {
    if (req_.method() != http::verb::post) return reply(http::status::method_not_allowed, "method not allowed\n");
    auto parsed = core::json::parse_strict(req_.body());
    if (!parsed) return reply(http::status::bad_request, parsed.error() + "\n");
    nlohmann::json body = std::move(parsed).value();
    if (!body.is_object()) return reply(http::status::bad_request, "expected a JSON object\n");
    // A missing or non-text kind becomes empty and is refused by the last branch below.
    std::string k = body.contains("kind") && body["kind"].is_string() ? body["kind"].get<std::string>() : "";
    std::vector<std::string> paths;
    if (body.contains("paths")) {
      const auto& list = body["paths"];
      if (!list.is_array()) return reply(http::status::bad_request, "paths must be an array of texts\n");
      for (const auto& p : list) {
        // The list is checked in full before any event is sent, for "enter" and "leave" too,
        // although only "drop" passes it on. A "drop" without paths sends an empty list.
        if (!p.is_string() || p.get<std::string>().find('\0') != std::string::npos)
          return reply(http::status::bad_request, "paths must be an array of texts\n");
        paths.push_back(p.get<std::string>());
      }
    }
    if (k == "enter")
      ipc::emit_file_drop(server_.bus, "main", ipc::FileDrop::enter);
    else if (k == "leave")
      ipc::emit_file_drop(server_.bus, "main", ipc::FileDrop::leave);
    else if (k == "drop")
      ipc::emit_file_drop(server_.bus, "main", ipc::FileDrop::drop, paths);
    else
      return reply(http::status::bad_request, "kind must be enter, leave or drop\n");
    reply(http::status::ok, "");
  }

  void handle_asset(std::string_view target) {
    if (req_.method() != http::verb::get && req_.method() != http::verb::head)
      return reply(http::status::method_not_allowed, "method not allowed\n");
    // query_value does not decode, so it is done here. A bad encoding and a file outside the scope
    // get the same 404.
    auto requested = core::text::percent_decode_strict(query_value(target, "path"));
    auto opened = requested ? app_config::configured_scope().open(*requested) : std::nullopt;
    if (!opened) return reply(http::status::not_found, "not found\n");
    auto res = std::make_shared<core::file_answer::Response>(core::file_answer::answer(
        std::move(opened->file), opened->size, header(http::field::range),
        app_config::local_file_content_type(opened->path.string()), req_.version(), req_.keep_alive()));
    // The serializer only refers to the response, so the completion handler holds both until the
    // write ends.
    auto sr = std::make_shared<http::response_serializer<core::file_answer::RangeBody>>(*res);
    // Makes the serializer stop after the header, so no file content is sent for HEAD.
    if (req_.method() == http::verb::head) sr->split(true);
    auto done = [self = shared_from_this(), res, sr](beast::error_code wec, std::size_t) {
      if (wec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    };
    if (req_.method() == http::verb::head)
      http::async_write_header(stream_, *sr, done);
    else
      http::async_write(stream_, *sr, done);
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the loop here. After other errors it goes on accepting.
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      beast::error_code peer_ec;
      // Fails when the peer has already gone; the socket is then closed like that of a foreign
      // peer.
      auto peer = socket.remote_endpoint(peer_ec);
      if (!peer_ec && is_loopback_peer(peer.address().to_string())) {
        std::make_shared<HttpSession>(*this, std::move(socket))->run();
      } else {
        beast::error_code ignored;
        socket.close(ignored);
      }
    }
    accept();
  });
}

Server::Server(const assets::AssetTable& table, std::string csp, ipc::EventBus& bus, std::string token)
    : impl_(std::make_unique<Impl>(table, std::move(csp), bus, std::move(token))) {
  Impl& impl = *impl_;
  // Port 0 lets the system choose a free port, which is read back after the bind.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(net::socket_base::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  impl.port = impl.acceptor.local_endpoint().port();
  impl.guard.emplace(impl.ioc.get_executor());
  impl.accept();
  // Started last, so port, guard and first accept are in place before any handler runs, and a
  // failure above leaves no thread to join.
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

Server::~Server() { stop(); }

void Server::set_bridge(ipc::Bridge* bridge) { impl_->bridge = bridge; }

void Server::set_hooks(Hooks hooks) {
  std::lock_guard lock(impl_->hooks_mu);
  impl_->hooks = std::move(hooks);
}

unsigned short Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
std::string Server::url() const { return impl_->origin(); }

// Returns at once; the task runs later, even when called from the server's thread.
void Server::post(std::function<void()> task) { net::post(impl_->ioc, std::move(task)); }

void Server::stop() {
  // Makes a second call, such as the destructor's after an explicit stop, do nothing. Call it from
  // another thread, since the server's thread cannot join itself.
  if (!impl_->thread.joinable()) return;
  net::post(impl_->ioc, [&impl = *impl_] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
  });
  impl_->guard.reset();
  // Makes run() return without waiting for open connections to finish.
  impl_->ioc.stop();
  impl_->thread.join();
}

}  // namespace parlevo::testhost
