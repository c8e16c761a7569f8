/*
 * Serves local files over HTTP on the loopback address, for clients that know a random token in
 * the URL. One thread runs the io_context: Impl::accept makes a Session for each connection, and
 * the Session goes round read, handle and send until an error or the end of keep-alive.
 * media_request_path checks a request and yields the path, the configured scope opens it, and
 * core::file_answer builds the reply. Since handlers run on that single thread, sessions need no
 * locks, but Impl must outlive it, which the destructor ensures by joining first.
 */
#include "platform/linux/shell/media_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "app_config/scope.h"
#include "core/file_answer.h"
#include "core/secret.h"
#include "core/text.h"

namespace parlevo::platform::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Checks in a fixed order, so a wrong method gives 405 before the host is looked at. For
// "/TOKEN/a.mp4?x=1" the query is cut, TOKEN is compared with `secret` and "a.mp4" is decoded.
// With "/TOKEN//tmp/a.mp4" the path is "/tmp/a.mp4", since only the slash after the token is
// removed.
core::Result<std::string, unsigned> media_request_path(bool get_or_head, std::string_view host, std::string_view target,
                                                       std::string_view authority, std::string_view secret) {
  if (!get_or_head) return core::err(405u);
  if (host != authority) return core::err(403u);
  // Cut before decoding, so an encoded question mark in a file name stays part of the path.
  target = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) return core::err(404u);
  target.remove_prefix(1);
  auto slash = target.find('/');
  // A missing path, a wrong token and an undecodable path give the same 404, so the answer does
  // not tell which part was wrong.
  if (slash == std::string_view::npos || !core::secret::token_matches(secret, target.substr(0, slash)))
    return core::err(404u);
  auto path = core::text::percent_decode_strict(target.substr(slash + 1));
  if (!path || path->empty()) return core::err(404u);
  return std::move(*path);
}

struct MediaServer::Impl {
  std::string secret = core::secret::random_token();
  // Declared before the guard and the acceptor, which refer to it, so that it is destroyed after
  // them.
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  unsigned short port = 0;

  std::string authority() const { return "127.0.0.1:" + std::to_string(port); }
  void accept();
};

namespace {

// Has no owner: the handler of the pending operation holds the shared pointer. When a handler ends
// without starting another operation, the session is freed and its socket closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const MediaServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    // Clears the fields of the previous request on this connection. buffer_ is kept, as it may
    // already hold the start of the next one.
    req_ = {};
    // Covers both the idle time between requests and a request that arrives slowly.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->handle();
    });
  }

 private:
  std::string_view header(http::field name) const {
    auto value = req_[name];
    return std::string_view(value.data(), value.size());
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  template <class Response>
  void send(std::shared_ptr<Response> res) {
    using Serializer = http::response_serializer<typename Response::body_type>;
    // The serializer only refers to the response, and the write only refers to the serializer, so
    // `done` holds both until the write has ended.
    auto sr = std::make_shared<Serializer>(*res);
    auto done = [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    };
    // A media player may pause reading for as long as it likes.
    stream_.expires_never();
    if (req_.method() == http::verb::head) {
      // Stops the serializer after the header: a HEAD reply carries the same fields as GET,
      // including the length, but no body.
      sr->split(true);
      http::async_write_header(stream_, *sr, done);
    } else {
      http::async_write(stream_, *sr, done);
    }
  }

  void refuse(unsigned status) {
    auto res = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(status), req_.version());
    res->set(http::field::cache_control, "no-store");
    if (status == 405) res->set(http::field::allow, "GET, HEAD");
    res->keep_alive(req_.keep_alive());
    // Sets a content length of zero, without which a client on a kept connection could not tell
    // where the reply ends.
    res->prepare_payload();
    send(std::move(res));
  }

  void handle() {
    bool get_or_head = req_.method() == http::verb::get || req_.method() == http::verb::head;
    auto named = media_request_path(get_or_head, header(http::field::host),
                                    std::string_view(req_.target().data(), req_.target().size()), server_.authority(),
                                    server_.secret);
    if (!named) return refuse(named.error());
    // Yields an open file, which is handed on as it is, so the reply comes from the very file the
    // scope opened and the path is not looked up again.
    auto opened = app_config::configured_scope().open(*named);
    if (!opened) return refuse(404);
    send(std::make_shared<core::file_answer::Response>(core::file_answer::answer(
        std::move(opened->file), opened->size, header(http::field::range),
        app_config::local_file_content_type(opened->path.string()), req_.version(), req_.keep_alive())));
  }

  const MediaServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> req_;
};

}  // namespace

void MediaServer::Impl::accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    // The acceptor was closed or cancelled. Other errors cost only that one connection, and
    // accepting goes on.
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<Session>(*this, std::move(socket))->read();
    accept();
  });
}

// Port 0 lets the system pick a free one, which is read back after the bind. This happens before
// the thread starts, so later reads of the port need no lock. A failure to open, bind or listen
// throws.
MediaServer::MediaServer() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  impl.port = impl.acceptor.local_endpoint().port();
  impl.guard.emplace(impl.ioc.get_executor());
  impl.accept();
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

// Stopping drops open connections without finishing their replies. The join has to come before
// Impl is destroyed, because handlers use its secret and port.
MediaServer::~MediaServer() {
  impl_->guard.reset();
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string MediaServer::origin() const { return "http://" + impl_->authority(); }

// A file's URL is this, a slash and the percent-encoded path, the form media_request_path takes
// apart.
std::string MediaServer::base() const { return origin() + "/" + impl_->secret; }

}  // namespace parlevo::platform::shell
