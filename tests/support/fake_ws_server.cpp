/*
 * Runs scripted WebSocket connections on one io_context and shares what they receive with the test
 * thread. accept_next() gives each socket a record and a copy of its script, then builds a
 * Connection, which passes through optional TLS, the HTTP request, the upgrade and the frame loop.
 * Script steps and actions from the test end in the same outbox, written one message at a time.
 * Scripts, requests and records are shared under Impl::mu, while a connection's own state is
 * changed on the server thread, which test calls reach through net::post. A script must be set
 * before its client connects, because it is copied at accept time.
 */
#include "support/fake_ws_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/loopback_listener.h"
#include "support/test_certificate.h"

namespace parlevo::test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

std::string WsRequest::header(std::string_view name) const { return first_header(headers, name); }

// Not a step: on_request() checks the status before the upgrade, so steps added to the same script
// do not run.
WsScript& WsScript::refuse(int status, std::string body) {
  refuse_status = status;
  refuse_body = std::move(body);
  return *this;
}
WsScript& WsScript::send_text(std::string text) {
  steps.push_back({Step::send_text, std::move(text)});
  return *this;
}
WsScript& WsScript::send_binary(std::string data) {
  steps.push_back({Step::send_binary, std::move(data)});
  return *this;
}
// The braces fill only kind and data; n is set afterwards, and the fields meant for other kinds
// keep their defaults.
WsScript& WsScript::after_frames(std::size_t n) {
  Step s{Step::after_frames, {}};
  s.n = n;
  steps.push_back(std::move(s));
  return *this;
}
WsScript& WsScript::sleep(std::chrono::milliseconds d) {
  Step s{Step::sleep, {}};
  s.delay = d;
  steps.push_back(std::move(s));
  return *this;
}
WsScript& WsScript::close(std::uint16_t code, std::string reason) {
  Step s{Step::close, std::move(reason)};
  s.code = code;
  steps.push_back(std::move(s));
  return *this;
}
WsScript& WsScript::drop() {
  steps.push_back({Step::drop, {}});
  return *this;
}

namespace {

// What a connection records, shared with the test thread under Impl's mutex.
struct Record {
  std::vector<WsFrame> frames;
  // Goes from false to true in mark_ended() and is not reset.
  bool ended = false;
};

// Hides the stream type, so that Impl can hold plain and TLS connections together and address them
// by index.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Called on the server thread only.
  virtual void queue_text(std::string text) = 0;
  virtual void queue_binary(std::string data) = 0;
  virtual void queue_close(std::uint16_t code, std::string reason) = 0;
  virtual void queue_drop() = 0;
  virtual void abort() = 0;
};

}  // namespace

// mu guards default_script, scripts, requests and records. A connection's index is its position in
// records, and on_connection() uses the same number for connections, so both must grow in accept
// order and keep their entries.
struct FakeWsServer::Impl : LoopbackServer<ConnectionBase> {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  WsScript default_script;
  std::map<std::size_t, WsScript> scripts;
  std::vector<WsRequest> requests;
  std::vector<Record> records;

  // Returns a copy made under the lock, so a later set_script() does not change a connection that
  // is already running.
  WsScript script_for(std::size_t index) {
    std::lock_guard lock(mu);
    auto it = scripts.find(index);
    return it != scripts.end() ? it->second : default_script;
  }
  void add_request(WsRequest r) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(r));
    cv.notify_all();
  }
  // Returns the new frame count, which the connection keeps in received_ to test after_frames
  // without taking the lock. The index is valid because the record is created before the
  // connection.
  std::size_t add_frame(std::size_t index, WsFrame f) {
    std::lock_guard lock(mu);
    records[index].frames.push_back(std::move(f));
    cv.notify_all();
    return records[index].frames.size();
  }
  void mark_ended(std::size_t index) {
    std::lock_guard lock(mu);
    records[index].ended = true;
    cv.notify_all();
  }

  void accept_next();
  template <typename F>
  bool on_connection(std::size_t index, F f);
};

namespace {

// Every asynchronous handler holds self, so the object lives until its last pending operation has
// reported back. start() is separate from the constructor because shared_from_this() needs a
// shared_ptr that already owns the object.
template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(FakeWsServer::Impl& server, std::size_t index, Stream stream, WsScript script)
      : server_(server), index_(index), ws_(std::move(stream)), timer_(server.io), script_(std::move(script)) {}

  void start() {
    // Chosen at compile time, since a plain tcp_stream has no async_handshake to call. A failed
    // TLS handshake ends the connection before any request is recorded, though it still counts as
    // accepted.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      ws_.next_layer().async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->finish();
        self->read_request();
      });
    } else {
      read_request();
    }
  }

  void queue_text(std::string text) override { queue({Out::text, std::move(text), 0}); }
  void queue_binary(std::string data) override { queue({Out::binary, std::move(data), 0}); }
  void queue_close(std::uint16_t code, std::string reason) override { queue({Out::close, std::move(reason), code}); }
  void queue_drop() override { queue({Out::drop, {}, 0}); }
  // Closing the socket makes pending reads and writes complete with an error. The error_code
  // overloads keep a socket that is already disconnected from throwing here.
  void abort() override {
    stopped_ = true;
    timer_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    finish();
  }

 private:
  struct Out {
    enum Kind { text, binary, close, drop } kind;
    std::string data;
    std::uint16_t code;
  };

  void read_request() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (ec) return self->finish();
                       self->on_request();
                     });
  }

  // Records the request before deciding on it, so refused upgrades show up in requests() too. For
  // "/ws/proxy?token=t1" the '?' is at 9, giving path "/ws/proxy" and query "token=t1"; without a
  // '?' the path is the whole target and the query stays empty.
  void on_request() {
    WsRequest r;
    r.target = std::string(request_.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& field : request_) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    server_.add_request(std::move(r));

    if (script_.refuse_status != 0) {
      // The response must outlive the asynchronous write, so the handler holds it as well. The
      // connection is then aborted whether or not the write succeeded.
      auto res =
          std::make_shared<http::response<http::string_body>>(static_cast<http::status>(script_.refuse_status), 11);
      res->set(http::field::content_type, "text/plain");
      res->set(http::field::connection, "close");
      res->body() = script_.refuse_body;
      res->prepare_payload();
      http::async_write(ws_.next_layer(), *res,
                        [self = this->shared_from_this(), res](error_code, std::size_t) { self->abort(); });
      return;
    }
    // 64 MiB; a larger message fails the read, and on_frame() then ends the connection.
    ws_.read_message_max(64 * 1024 * 1024);
    // Takes the request already read by read_request(); an accept without it would wait for a
    // second one.
    ws_.async_accept(request_, [self = this->shared_from_this()](error_code ec) {
      if (ec) return self->finish();
      self->accepted_ = true;
      self->read_frame();
      self->run_steps();
      // Needed when the script queues nothing but the test did so before the upgrade finished:
      // write_next() returned early then, and the message is still in outbox_.
      self->write_next();
    });
  }

  void read_frame() {
    ws_.async_read(frames_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_frame(ec); });
  }

  void on_frame(error_code ec) {
    // A close from the client counts as a frame, so it also satisfies after_frames. It is recorded
    // before finish(), so when the client starts the close, a test woken by wait_for_end() already
    // finds it.
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      WsFrame f;
      f.kind = WsFrameKind::close;
      f.close_code = reason.code == websocket::close_code::none ? 0 : static_cast<std::uint16_t>(reason.code);
      f.payload = std::string(reason.reason.data(), reason.reason.size());
      f.at = std::chrono::steady_clock::now();
      received_ = server_.add_frame(index_, std::move(f));
      return finish();
    }
    if (ec) return finish();
    WsFrame f;
    f.kind = ws_.got_text() ? WsFrameKind::text : WsFrameKind::binary;
    f.payload = beast::buffers_to_string(frames_.data());
    f.at = std::chrono::steady_clock::now();
    // Without this the next read would append to the message just recorded.
    frames_.consume(frames_.size());
    received_ = server_.add_frame(index_, std::move(f));
    run_steps();
    read_frame();
  }

  // Resumes at step_ and goes on until a step has to wait. With after_frames(2), send_text, the
  // first frame gives received_ = 1 and returns without moving step_; the second gives 2, and the
  // same call goes on to queue the text.
  void run_steps() {
    while (!stopped_ && !sleeping_ && step_ < script_.steps.size()) {
      const auto& s = script_.steps[step_];
      switch (s.kind) {
        case WsScript::Step::send_text:
          queue({Out::text, s.data, 0});
          break;
        case WsScript::Step::send_binary:
          queue({Out::binary, s.data, 0});
          break;
        case WsScript::Step::after_frames:
          if (received_ < s.n) return;
          break;
        case WsScript::Step::sleep:
          sleeping_ = true;
          // Advanced before the wait, so the timer handler resumes at the following step. Until
          // then sleeping_ stops frames that arrive from running it early.
          ++step_;
          timer_.expires_after(s.delay);
          timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            self->sleeping_ = false;
            if (!ec) self->run_steps();
          });
          return;
        case WsScript::Step::close:
          queue({Out::close, s.data, s.code});
          // Skips whatever the script lists after the close, as queue() would discard it anyway.
          step_ = script_.steps.size();
          return;
        case WsScript::Step::drop:
          queue({Out::drop, {}, 0});
          step_ = script_.steps.size();
          return;
      }
      ++step_;
    }
  }

  // Once a close or drop is queued, later messages are discarded silently, even those from a test
  // call that returned true. What was queued earlier is still sent first.
  void queue(Out out) {
    if (stopped_ || close_queued_) return;
    if (out.kind == Out::close || out.kind == Out::drop) close_queued_ = true;
    outbox_.push_back(std::move(out));
    write_next();
  }

  // Beast allows one outstanding write per stream, so writing_ holds back the next message until
  // the handler calls this again. accepted_ does the same until the upgrade is complete.
  void write_next() {
    if (!accepted_ || writing_ || outbox_.empty() || stopped_) return;
    writing_ = true;
    // Shared with the write handler, because net::buffer() only points at the data.
    auto out = std::make_shared<Out>(std::move(outbox_.front()));
    outbox_.pop_front();
    auto self = this->shared_from_this();
    // Reached only after earlier writes have completed, so the client can still receive them
    // before the socket closes.
    if (out->kind == Out::drop) {
      writing_ = false;
      return abort();
    }
    if (out->kind == Out::close) {
      websocket::close_reason reason;
      // A reason cannot be sent without a code, so with code 0 the frame is empty. Otherwise the
      // reason must fit in 123 bytes: a control frame holds 125, and the code takes two.
      if (out->code != 0) {
        reason.code = out->code;
        reason.reason = out->data;
      }
      ws_.async_close(reason, [self](error_code) {
        self->writing_ = false;
        self->finish();
      });
      return;
    }
    ws_.text(out->kind == Out::text);
    ws_.async_write(net::buffer(out->data), [self, out](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return;
      self->write_next();
    });
  }

  // Several paths can lead here for one connection, such as abort() followed by the failing read,
  // so only the first call reports the end.
  void finish() {
    if (ended_) return;
    ended_ = true;
    stopped_ = true;
    timer_.cancel();
    server_.mark_ended(index_);
  }

  FakeWsServer::Impl& server_;
  std::size_t index_;
  websocket::stream<Stream> ws_;
  net::steady_timer timer_;
  WsScript script_;
  beast::flat_buffer buffer_;
  beast::flat_buffer frames_;
  http::request<http::string_body> request_;
  std::deque<Out> outbox_;
  std::size_t step_ = 0;
  std::size_t received_ = 0;
  bool accepted_ = false;
  bool writing_ = false;
  bool sleeping_ = false;
  // Kept apart from ended_ because abort() sets it first; with a single flag finish() would return
  // early and the end would not be recorded.
  bool stopped_ = false;
  bool close_queued_ = false;
  bool ended_ = false;
};

}  // namespace

void FakeWsServer::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) return;
    std::size_t index;
    {
      std::lock_guard lock(mu);
      // The size before the insertion is the index, so the first connection gets 0. Waiters wake
      // here, before TLS and the upgrade.
      index = records.size();
      records.emplace_back();
      cv.notify_all();
    }
    // script_for() locks mu itself, so it must be called after the block above has released it.
    add_connection(std::move(socket), [this, index, script = script_for(index)](auto stream) mutable {
      return std::make_shared<Connection<decltype(stream)>>(*this, index, std::move(stream), std::move(script));
    });
    accept_next();
  });
}

// True means that f was posted, not that anything was sent: the connection may end before f runs,
// and queue() then ignores the message. f moves its captured data out, so it can run only once.
template <typename F>
bool FakeWsServer::Impl::on_connection(std::size_t index, F f) {
  {
    std::lock_guard lock(mu);
    if (index >= records.size() || records[index].ended) return false;
  }
  net::post(io, [this, index, f = std::move(f)]() mutable {
    if (index < connections.size()) f(*connections[index]);
  });
  return true;
}

FakeWsServer::FakeWsServer(WsServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->listen(options.tls);
  impl_->accept_next();
  impl_->run();
}

// Comes before impl_ is released, since the connections hold references to it.
FakeWsServer::~FakeWsServer() { shut_down(*impl_); }

std::uint16_t FakeWsServer::port() const { return impl_->port(); }

std::string FakeWsServer::url(std::string_view target) const { return impl_->url("ws", "wss", target); }

const std::string& FakeWsServer::certificate_pem() const { return impl_->cert_pem; }

void FakeWsServer::set_script(WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->default_script = std::move(script);
}

void FakeWsServer::set_script_for(std::size_t connection, WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[connection] = std::move(script);
}

bool FakeWsServer::send_text(std::size_t connection, std::string text) {
  return impl_->on_connection(connection,
                              [t = std::move(text)](ConnectionBase& c) mutable { c.queue_text(std::move(t)); });
}

bool FakeWsServer::send_binary(std::size_t connection, std::string data) {
  return impl_->on_connection(connection,
                              [d = std::move(data)](ConnectionBase& c) mutable { c.queue_binary(std::move(d)); });
}

bool FakeWsServer::close(std::size_t connection, std::uint16_t code, std::string reason) {
  return impl_->on_connection(
      connection, [code, r = std::move(reason)](ConnectionBase& c) mutable { c.queue_close(code, std::move(r)); });
}

bool FakeWsServer::drop(std::size_t connection) {
  return impl_->on_connection(connection, [](ConnectionBase& c) { c.queue_drop(); });
}

std::size_t FakeWsServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

// The predicate is tested before waiting and after each wake-up, so a count already reached
// returns at once; on time-out the result is its final value.
bool FakeWsServer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

std::vector<WsRequest> FakeWsServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// An unknown index gives an empty list, the same as a connection that has received nothing.
std::vector<WsFrame> FakeWsServer::frames(std::size_t connection) const {
  std::lock_guard lock(impl_->mu);
  if (connection >= impl_->records.size()) return {};
  return impl_->records[connection].frames;
}

bool FakeWsServer::wait_for_frames(std::size_t n, std::chrono::milliseconds timeout, std::size_t connection) const {
  std::unique_lock lock(impl_->mu);
  // The range check lets a test start waiting before the connection has been accepted.
  return impl_->cv.wait_for(lock, timeout, [&] {
    return connection < impl_->records.size() && impl_->records[connection].frames.size() >= n;
  });
}

bool FakeWsServer::wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout,
                            [&] { return connection < impl_->records.size() && impl_->records[connection].ended; });
}

bool FakeWsServer::ended(std::size_t connection) const {
  std::lock_guard lock(impl_->mu);
  return connection < impl_->records.size() && impl_->records[connection].ended;
}

}  // namespace parlevo::test_support
