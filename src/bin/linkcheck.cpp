// linkcheck: connects to the real-time speech WebSocket with the key from the
// environment, sends the start-up configuration and one second of silence, and
// prints every message that comes back for ten seconds.
//
//   RUZADO_WS_URL   endpoint (default wss://<build host>/transcribe-websocket)
//   RUZADO_API_KEY  service key (required)
//
// Exit status: 0 the run reached its end, 1 no key, 2 no connection,
// 3 the start-up configuration could not be sent, 4 an audio frame could not be sent.

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"

#ifndef LINKCHECK_DEFAULT_HOST
// Can be replaced with a compiler definition; at run time RUZADO_WS_URL goes before either.
#define LINKCHECK_DEFAULT_HOST "stt-rt.ruzado.com"
#endif

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// These numbers must agree with init_config(): 16000 samples per second for 0.1 s at 2 bytes are
// 3200 bytes, and ten such chunks make the one second announced in the output.
constexpr std::size_t kChunkBytes = 3200;  // 100 ms of 16 kHz mono s16le
constexpr int kChunks = 10;
constexpr auto kChunkGap = std::chrono::milliseconds(100);
constexpr auto kListen = std::chrono::seconds(10);
// The closing frame is sent without waiting long for the peer's answer.
constexpr auto kCloseGrace = std::chrono::seconds(1);

// ---- text helpers -----------------------------------------------------------

// Length of the UTF-8 sequence at s[i], or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Takes the length from the lead byte, then checks each following byte and the decoded value. E2
  // 82 AC gives n = 3 and cp = 2, then 130, then 0x20AC.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 upward would lie beyond U+10FFFF, so neither
  // range is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text is not well formed; the test also keeps the loop
  // inside the view.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects what the lead byte alone lets through: overlong forms (E0 80 80 decodes to 0),
  // surrogates (ED A0 80 is 0xD800) and values past the end (F4 90 80 80 is 0x110000).
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

// Decodes the code point of a well-formed sequence.
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  // `n` must be the nonzero result of utf8_sequence() for the same position; nothing is checked
  // again here.
  const auto c = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// True when a valid UTF-8 text holds nothing but white space.
bool blank(std::string_view s) {
  // Empty text is blank. A malformed byte counts as content, so such a text is not blank.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0 || !unicode_space(code_point(s, i, n))) return false;
    i += n;
  }
  return true;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A key as it may be shown: more than 8 bytes -> first four + "..." + last four,
// otherwise "***". A character that a cut would split is left out.
std::string mask_key(std::string_view key) {
  if (key.size() <= 8) return "***";
  // "abcdefghijkl" becomes "abcd...ijkl". If byte 4 continues a character that began at byte 3,
  // the head shrinks to three bytes; the tail start moves forward in the same way. With at least 9
  // bytes, the two parts cannot overlap.
  std::size_t head = 4;
  while (head > 0 && continuation(key[head])) --head;
  std::size_t tail = key.size() - 4;
  while (tail < key.size() && continuation(key[tail])) ++tail;
  return std::string(key.substr(0, head)) + "..." + std::string(key.substr(tail));
}

// ---- output -----------------------------------------------------------------

std::mutex g_out_mu;

// Shares its lock with err_line(), so lines from the main thread and the two network threads do
// not mix. Flushing at once keeps the output current when it goes to a pipe.
void out_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void err_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// "Binary([0, 1, 2])": a frame's kind and its payload bytes.
std::string describe_frame(std::string_view kind, std::string_view payload) {
  std::string s(kind);
  s += "([";
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i) s += ", ";
    // The cast to unsigned char comes first, so byte FF prints as 255 and not as a huge number
    // from a negative char.
    s += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(payload[i])));
  }
  s += "])";
  return s;
}

// ---- endpoint ---------------------------------------------------------------

struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  // What goes into the Host header: brackets around an IPv6 address, and the port only when the
  // URL named one.
  std::string host_header;
  // Path and query together; it starts with a slash even when the URL has only a query.
  std::string target;
};

std::string lower(std::string s) {
  // tolower is undefined for negative values, so the lambda takes its argument as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Parses ws://host[:port][/path][?query] or wss://...; the error names what is wrong.
std::optional<Endpoint> parse_endpoint(const std::string& url, std::string& error) {
  Endpoint ep;
  const auto sep = url.find("://");
  if (sep == std::string::npos) {
    error = "URL error: relative URL without a base";
    return std::nullopt;
  }
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme == "wss") {
    ep.tls = true;
  } else if (scheme != "ws") {
    error = "URL error: URL scheme not supported";
    return std::nullopt;
  }
  std::string rest = url.substr(sep + 3);
  // A fragment is for the client alone and is not part of the request.
  if (const auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  const auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  ep.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!ep.target.empty() && ep.target[0] == '?') ep.target.insert(0, "/");
  // Drops user information before the host; it is not sent anywhere.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) {
      error = "URL error: invalid IPv6 address";
      return std::nullopt;
    }
    ep.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        error = "URL error: invalid port number";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    ep.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (ep.host.empty()) {
    error = "URL error: no host name in the URL";
    return std::nullopt;
  }
  const bool default_port = port.empty();
  if (default_port) port = ep.tls ? "443" : "80";
  // The length and digit tests come first, so stoul can neither throw nor overflow. 70000 passes
  // both and fails the last test.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) > 65535) {
    error = "URL error: invalid port number";
    return std::nullopt;
  }
  ep.port = port;
  const bool v6 = ep.host.find(':') != std::string::npos;
  ep.host_header = v6 ? "[" + ep.host + "]" : ep.host;
  if (!default_port) ep.host_header += ":" + port;
  return ep;
}

// ---- the run ----------------------------------------------------------------

std::string init_config(const std::string& key) {
  nlohmann::json config = nlohmann::json::object();  // keys come out sorted
  config["api_key"] = key;
  // Format, channel count and sample rate describe the frames send_chunk() sends; change them
  // together with kChunkBytes.
  config["audio_format"] = "pcm_s16le";
  config["enable_language_identification"] = true;
  config["enable_speaker_diarization"] = false;
  config["endpoint_sensitivity"] = 0.0;
  config["language_hints"] = nlohmann::json::array({"en"});
  config["model"] = "stt-rt-v6";
  config["num_channels"] = 1;
  config["sample_rate"] = 16000;
  return parlevo::core::json::write(config);
}

// One probe run over a plain or TLS stream. Every handler runs on one strand.
template <typename Stream>
class Run : public std::enable_shared_from_this<Run<Stream>> {
 public:
  using Finish = std::function<void(int)>;

  // The resolver, both timers and the stream are built on the strand, so their handlers never run
  // at the same time although two threads serve the io_context. That is why the members need no
  // lock.
  Run(net::io_context& io, ssl::context* tls, Endpoint ep, std::string key, Finish finish)
      : strand_(net::make_strand(io)),
        resolver_(strand_),
        timer_(strand_),
        deadline_(strand_),
        ws_(make_stream(tls)),
        ep_(std::move(ep)),
        key_(std::move(key)),
        finish_(std::move(finish)) {}

  void start() {
    // start() is called from the main thread, so the first step moves to the strand. Each pending
    // handler holds a shared pointer to the run, which is all that keeps it alive after the
    // caller's own pointer is gone.
    net::dispatch(strand_, [self = this->shared_from_this()] {
      self->resolver_.async_resolve(self->ep_.host, self->ep_.port,
                                    [self](error_code ec, tcp::resolver::results_type results) {
                                      if (ec) return self->connect_failed(ec.message());
                                      self->connect(results);
                                    });
    });
  }

 private:
  Stream make_stream(ssl::context* tls) {
    // Only the TLS stream uses the context; for a plain stream the pointer is null and must not be
    // dereferenced.
    if constexpr (std::is_same_v<Stream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      return Stream(strand_, *tls);
    } else {
      (void)tls;
      return Stream(strand_);
    }
  }

  void connect(const tcp::resolver::results_type& results) {
    // Tries the resolved addresses in turn and fails only when none of them accepts.
    beast::get_lowest_layer(ws_).async_connect(results,
                                               [self = this->shared_from_this()](error_code ec, const tcp::endpoint&) {
                                                 if (ec) return self->connect_failed(ec.message());
                                                 self->secure();
                                               });
  }

  void secure() {
    if constexpr (std::is_same_v<Stream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      auto& tls = ws_.next_layer();
      error_code ec;
      // The comma expression parses first and then tests `ec`, so this is true when the host is a
      // literal address.
      const bool is_address = (net::ip::make_address(ep_.host, ec), !ec);
      // Server name indication is for names only, never for addresses.
      if (!is_address && !SSL_set_tlsext_host_name(tls.native_handle(), ep_.host.c_str())) {
        return connect_failed("TLS error: cannot set the server name");
      }
      tls.set_verify_mode(ssl::verify_peer);
      // Ties the certificate to the host from the URL; a valid chain alone would also accept a
      // certificate issued for another host.
      tls.set_verify_callback(ssl::host_name_verification(ep_.host));
      tls.async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->connect_failed(self->tls_error(ec));
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  std::string tls_error(const error_code& ec) {
    if constexpr (std::is_same_v<Stream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      // The handshake error only says that verification failed; the verify result holds the actual
      // cause, such as an expired certificate.
      const long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
      if (verify != X509_V_OK) {
        return "TLS error: certificate verify failed: " + std::string(X509_verify_cert_error_string(verify));
      }
    }
    return "TLS error: " + ec.message();
  }

  void upgrade() {
    // The response is kept in a member because it must outlive the asynchronous call, and because
    // a refusal is reported from its status line, for example "HTTP error: 401 Unauthorized".
    ws_.async_handshake(upgrade_response_, ep_.host_header, ep_.target,
                        [self = this->shared_from_this()](error_code ec) {
                          if (ec) {
                            if (ec == websocket::error::upgrade_declined) {
                              const auto& res = self->upgrade_response_;
                              return self->connect_failed("HTTP error: " + std::to_string(res.result_int()) + " " +
                                                          std::string(res.reason()));
                            }
                            return self->connect_failed(ec.message());
                          }
                          out_line("connected");
                          self->send_init();
                        });
  }

  // Shared end for failures in resolving, connecting, the TLS handshake and the upgrade; all give
  // exit status 2.
  void connect_failed(const std::string& what) {
    err_line("connect error: " + what);
    finish_(2);
  }

  void send_init() {
    ws_.text(true);
    // async_write does not copy its buffer, so the handler holds the string until the write is
    // done. send_chunk() does the same with its bytes.
    auto text = std::make_shared<std::string>(init_config(key_));
    ws_.async_write(net::buffer(*text), [self = this->shared_from_this(), text](error_code ec, std::size_t) {
      if (ec) {
        err_line("send init error: " + ec.message());
        return self->finish_(3);
      }
      out_line("sent init config");
      self->send_chunk(0);
    });
  }

  // Sends one chunk, waits kChunkGap, then calls itself with the next index. Indexes 0 to 9 send,
  // and index 10 moves on to listen(). The next write starts only after the previous one has
  // completed, as a WebSocket stream allows one write at a time.
  void send_chunk(int index) {
    if (index == kChunks) {
      out_line("sent 1s silence");
      return listen();
    }
    ws_.binary(true);
    auto chunk = std::make_shared<std::vector<char>>(kChunkBytes, '\0');
    ws_.async_write(net::buffer(*chunk), [self = this->shared_from_this(), chunk, index](error_code ec, std::size_t) {
      if (ec) {
        err_line("send audio error: " + ec.message());
        return self->finish_(4);
      }
      self->timer_.expires_after(kChunkGap);
      self->timer_.async_wait([self, index](error_code) { self->send_chunk(index + 1); });
    });
  }

  void listen() {
    // The callback is stored inside ws_, a member of this object, so it captures the plain
    // pointer; a shared pointer would keep the run alive through itself. Close frames are left to
    // on_read(), which prints their code.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (listening_ && kind != websocket::frame_type::close) {
        out_line("other: " + describe_frame(kind == websocket::frame_type::ping ? "Ping" : "Pong", payload));
      }
    });
    listening_ = true;
    // Set once and not moved by incoming messages, so listening lasts at most ten seconds in
    // total. Messages that arrived while audio was being sent are read only from here on.
    deadline_.expires_after(kListen);
    deadline_.async_wait([self = this->shared_from_this()](error_code ec) {
      // The flag is tested as well as `ec`, because a timer that had already expired when it was
      // cancelled still calls its handler without an error.
      if (ec || !self->listening_) return;
      out_line("timeout 10s (no terminal error received)");
      self->stop_listening();
    });
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    // The read still pending when listening stops completes later; its result is ignored and no
    // new read is started.
    if (!listening_) return;
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      if (reason.code == websocket::close_code::none) {
        out_line("close: no frame");
      } else {
        out_line("close: code=" + std::to_string(static_cast<unsigned>(reason.code)) +
                 " reason=" + std::string(reason.reason.data(), reason.reason.size()));
      }
      return stop_listening();
    }
    // A peer that drops a TLS connection without the closing alert shows up as stream_truncated;
    // this is reported as a plain end.
    if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
      out_line("stream ended");
      return stop_listening();
    }
    // Other read errors are printed, but they end the run in the same way, with status 0.
    if (ec) {
      err_line("recv error: " + ec.message());
      return stop_listening();
    }
    const std::string payload = beast::buffers_to_string(buffer_.data());
    // Without this the next message would be appended to this one and both printed together.
    buffer_.consume(buffer_.size());
    if (ws_.got_text()) {
      out_line("text: " + payload);
    } else {
      out_line("other: " + describe_frame("Binary", payload));
    }
    read();
  }

  // Sends a close frame without a code, ignoring failures, and ends the run.
  void stop_listening() {
    // Lowered first, so the pending read, the deadline and the control callback all go quiet.
    listening_ = false;
    deadline_.cancel();
    // After the peer's close or a broken connection there is nobody left to send a close frame to.
    if (!ws_.is_open()) return finish_(0);
    // The close handshake races this timer, and whichever is first ends the run. timer_ is free
    // for this because its last use for pacing was before listen().
    timer_.expires_after(kCloseGrace);
    timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->finish_(0);
    });
    ws_.async_close(websocket::close_reason(), [self = this->shared_from_this()](error_code) {
      // Cancelling gives the timer's handler an error, so it does not finish the run a second
      // time.
      self->timer_.cancel();
      self->finish_(0);
    });
  }

  // Declared first because members are initialised in this order and the ones below are built from
  // it.
  net::strand<net::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  net::steady_timer timer_;
  net::steady_timer deadline_;
  Stream ws_;
  Endpoint ep_;
  std::string key_;
  Finish finish_;
  http::response<http::string_body> upgrade_response_;
  beast::flat_buffer buffer_;
  bool listening_ = false;
};

// Runs on the main thread: checks the settings, starts the matching kind of Run and blocks until a
// handler delivers the exit status.
int run(net::io_context& io) {
  const std::optional<std::string> url_env = parlevo::core::text::env_text("RUZADO_WS_URL");
  // A variable that is set but blank counts as unset.
  const std::string url =
      url_env && !blank(*url_env) ? *url_env : std::string("wss://") + LINKCHECK_DEFAULT_HOST + "/transcribe-websocket";
  const std::string key = parlevo::core::text::env_text("RUZADO_API_KEY").value_or("");
  if (blank(key)) {
    err_line("Missing RUZADO_API_KEY");
    return 1;
  }

  const std::string masked = mask_key(key);
  if (masked == "***") {
    out_line("Connecting to " + url + " with key=***");
  } else {
    out_line("Connecting to " + url + " with key=" + masked);
  }

  // The built-in provider as the process default; a failure changes nothing.
  struct ProviderHold {
    OSSL_PROVIDER* p = OSSL_PROVIDER_load(nullptr, "default");
    ~ProviderHold() {
      if (p) OSSL_PROVIDER_unload(p);
    }
  } provider;

  std::string error;
  const std::optional<Endpoint> ep = parse_endpoint(url, error);
  if (!ep) {
    err_line("connect error: " + error);
    return 2;
  }

  std::promise<int> done;
  std::atomic<bool> finished{false};
  auto finish = [&](int status) {
    // Setting a promise twice throws, so the first status wins and later ones are dropped.
    if (!finished.exchange(true)) done.set_value(status);
  };
  std::future<int> status = done.get_future();

  std::optional<ssl::context> tls;
  if (ep->tls) {
    tls.emplace(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);  // the system's trust store
    tls->set_verify_mode(ssl::verify_peer);
    std::make_shared<Run<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(io, &*tls, *ep, key, finish)
        ->start();
  } else {
    std::make_shared<Run<websocket::stream<beast::tcp_stream>>>(io, nullptr, *ep, key, finish)->start();
  }
  const int result = status.get();
  io.stop();
  return result;
}

}  // namespace

int main() {
  // The user's locale, as the program itself runs under it.
  std::setlocale(LC_ALL, "");
  // Declared outside the try block so that the clean-up and the normal path can both reach them,
  // and held in optionals because construction itself may throw.
  std::optional<net::io_context> io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  try {
    io.emplace(2);
    // Keeps io->run() from returning while there is no work yet, since the threads start before
    // run() posts anything.
    guard.emplace(io->get_executor());
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io->run(); });
  } catch (const std::exception&) {  // Boost.Asio's io_context and std::thread report a failed start by throwing
    std::fputs("Failed building the Runtime\n", stderr);
    // If the second thread cannot be started, the first is already running; it must be stopped and
    // joined, because destroying a joinable thread ends the program.
    if (io) io->stop();
    for (auto& t : threads) t.join();
    return 70;
  }
  const int status = run(*io);
  // Needed for the early returns of run(), such as a missing key, which do not stop the context;
  // the work guard would otherwise keep both threads running and the joins would never return.
  io->stop();
  for (auto& t : threads) t.join();
  return status;
}
