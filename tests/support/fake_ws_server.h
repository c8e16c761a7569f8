// A scriptable WebSocket server on 127.0.0.1 for tests.
//
//   FakeWsServer server;                       // listens on a random port
//   server.set_script(WsScript().after_frames(1).send_text("{\"error\":1}").close(4001, "bad"));
//   run the client against server.url("/path?x=1") ...
//   ASSERT_TRUE(server.wait_for_frames(11, 5s));
//   auto frames = server.frames();
//
// The server runs on its own thread. Every connection follows a WsScript (the
// one set for its index, else the default one); when the script's steps are
// done it keeps reading silently. Received frames are recorded per connection
// in arrival order; all accessors and waits are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlevo::test_support {

enum class WsFrameKind { text, binary, close };

struct WsFrame {
  WsFrameKind kind = WsFrameKind::text;
  std::string payload;           // text or binary data; for close, the reason
  std::uint16_t close_code = 0;  // close frames only; 0 when the frame carried no code
  std::chrono::steady_clock::time_point at;
};

// The HTTP upgrade request of one connection.
struct WsRequest {
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
};

// What the server does on one connection, in order.
class WsScript {
 public:
  // Answers the upgrade request with this HTTP status and body instead of accepting.
  WsScript& refuse(int status, std::string body = {});
  WsScript& send_text(std::string text);
  WsScript& send_binary(std::string data);
  // Waits until at least `n` frames (text, binary or close) have arrived on this connection.
  WsScript& after_frames(std::size_t n);
  WsScript& sleep(std::chrono::milliseconds d);
  // Starts the closing handshake; code 0 sends a close frame without a code.
  WsScript& close(std::uint16_t code, std::string reason = {});
  // Ends the TCP connection without a close frame (after what was queued before).
  WsScript& drop();

  struct Step {
    enum Kind { send_text, send_binary, after_frames, sleep, close, drop } kind;
    std::string data;
    std::size_t n = 0;
    std::uint16_t code = 0;
    std::chrono::milliseconds delay{0};
  };
  int refuse_status = 0;
  std::string refuse_body;
  std::vector<Step> steps;
};

struct WsServerOptions {
  bool tls = false;  // wss with a fresh self-signed certificate (see certificate_pem())
};

class FakeWsServer {
 public:
  explicit FakeWsServer(WsServerOptions options = {});
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" + target (wss:// with tls).
  std::string url(std::string_view target = "/") const;
  // The server certificate in PEM (tls only), to be trusted by a client.
  const std::string& certificate_pem() const;

  // The script of every connection that has none of its own. Affects later connections.
  void set_script(WsScript script);
  // The script of the connection with this index (0 = the first accepted).
  void set_script_for(std::size_t connection, WsScript script);

  // Actions on a live connection from the test's thread; false when it is gone.
  bool send_text(std::size_t connection, std::string text);
  bool send_binary(std::size_t connection, std::string data);
  bool close(std::size_t connection, std::uint16_t code, std::string reason = {});
  bool drop(std::size_t connection);

  // TCP connections accepted so far (refused upgrades included).
  std::size_t connection_count() const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;
  // Upgrade requests in order of arrival.
  std::vector<WsRequest> requests() const;
  std::vector<WsFrame> frames(std::size_t connection = 0) const;
  bool wait_for_frames(std::size_t n, std::chrono::milliseconds timeout, std::size_t connection = 0) const;
  // Waits until the connection has ended (closed by either side or broken).
  bool wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const;
  bool ended(std::size_t connection) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::test_support
