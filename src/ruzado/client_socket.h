// The WebSocket client of a cloud session (plain or TLS), kept behind this
// small interface so the network library stays out of every other file.
// Sends block the calling thread until the frame has been written; received
// messages are handed to a callback on a network thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::ruzado::client {

struct WsMessage {
  enum class Kind {
    Text,
    Binary,
    Close,  // a close frame arrived: close_code (absent when it carried none) and its reason in data
    Ended,  // the stream ended without a close frame
    Error,  // the read failed: the client's error text in data
  };
  Kind kind = Kind::Text;
  std::string data;
  std::optional<std::uint16_t> close_code;
};

// ws:// or wss:// URL pieces; nothing when the text is not such a URL.
struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string target;  // path and query, "/" at least
};
std::optional<WsUrl> parse_ws_url(std::string_view url);
// A URL whose host is 127.0.0.1, ::1 or localhost.
bool is_loopback_url(std::string_view url);

class WsClient {
 public:
  struct ConnectError {
    std::string text;
    bool timed_out = false;
  };
  using Sink = std::function<void(WsMessage)>;

  static core::Result<std::unique_ptr<WsClient>, ConnectError> connect(const std::string& url,
                                                                       std::chrono::milliseconds timeout,
                                                                       const std::string& extra_ca_pem);
  ~WsClient();  // drops the connection without a close frame
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Starts reading; every message ends up in `sink`, the last being Close, Ended or Error.
  void start_reading(Sink sink);

  // The client's error text on failure.
  core::Status send_text(std::string text);
  core::Status send_binary(std::vector<std::uint8_t> data);
  // A close frame without code or reason; waits at most `wait` for the reply.
  core::Status send_close(std::chrono::milliseconds wait);

  struct Impl;

 private:
  explicit WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace parlevo::ruzado::client
