// Streamed HTTP GET for large downloads (speech packages, models, the
// translation pack), on libcurl.
//
//   http::ClientOptions opts;                 // connect 15 s, whole request 1200 s
//   http::GetRequest req{url, resume_from};   // resume_from: "Range: bytes=N-"
//   http::StreamHandlers h;
//   h.on_response = [&](const http::Response& r) { ... return true; };  // false: stop before the body
//   h.on_body = [&](std::string_view chunk) { ... return true; };       // false: abort
//   h.on_tick = [&] { return !cancelled; };                             // false: abort
//   auto got = http::stream_get(opts, req, h);  // Result<Response, TransferError>
//
// Addresses must be https; plain http is accepted for loopback hosts only, so
// tests can serve from 127.0.0.1. Redirects are followed (at most 8) under the
// same rule for every hop. TLS is checked against the system trust store; the
// system proxy settings apply. The handlers run on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace parlevo::platform::http {

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // The whole request, body included; zero means no limit.
  std::chrono::milliseconds total_timeout{1'200'000};
  // Abort when no body byte arrives for this long once the body started (and
  // no header for this long before); zero means no stall rule.
  std::chrono::milliseconds stall_timeout{0};
};

struct GetRequest {
  std::string url;
  // Asks for the bytes from this offset on ("Range: bytes=N-").
  std::optional<std::uint64_t> range_start;
};

// The final response (after redirects), as its headers announce it.
struct Response {
  long status = 0;
  std::string reason;  // reason phrase, possibly empty (HTTP/2)
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;  // the raw header value
  std::vector<std::pair<std::string, std::string>> headers;
  std::string url;  // the address that answered
  // Body bytes delivered to on_body.
  std::uint64_t body_bytes = 0;

  // "404 Not Found" (the number alone when no phrase was sent).
  std::string status_text() const;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct TransferError {
  enum class Kind {
    Refused,     // the address (or a redirect's) is not allowed or cannot be parsed
    Transport,   // no response: connection, TLS, name lookup, time-out before headers
    Body,        // the body broke off after the headers (time-out included)
    ShortBody,   // the server closed the body cleanly before its announced length
    Stalled,     // the stall rule fired
    Aborted,     // a handler returned false
    Unreadable,  // a part of an upload's body could not be read from its file
  };
  Kind kind = Kind::Transport;
  std::string text;
  Response response;  // what was known when it failed (status 0 before the headers)
};

struct StreamHandlers {
  // Once, when the final response's headers are in. False stops before the body.
  std::function<bool(const Response&)> on_response;
  // Every body chunk as it arrives. False aborts.
  std::function<bool(std::string_view chunk)> on_body;
  // Called often (at least about once a second) while the request runs; false aborts.
  std::function<bool()> on_tick;
};

// Runs one GET. Success means the body ended where the server said it would
// (or at the connection's end when no length was announced); a status other
// than 2xx is success too: look at Response::status.
core::Result<Response, TransferError> stream_get(const ClientOptions& options, const GetRequest& request,
                                                 const StreamHandlers& handlers);

// Whether `url` may be fetched: https, or http to a loopback host.
bool allowed_url(std::string_view url);

// Reads the total after the last "/" of a Content-Range value ("bytes 0-9/100",
// "bytes */100"); nothing for "*", a missing slash or a non-number.
std::optional<std::uint64_t> content_range_total(std::string_view value);

// The waits between attempts, so retry rules are tested without sleeping.
class RetryWait {
 public:
  virtual ~RetryWait() = default;
  virtual void wait(std::chrono::milliseconds duration) = 0;
};

// Sleeps the calling thread.
class SleepingRetryWait : public RetryWait {
 public:
  void wait(std::chrono::milliseconds duration) override;
  static SleepingRetryWait& instance();
};

}  // namespace parlevo::platform::http
