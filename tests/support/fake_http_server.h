// A scriptable HTTP/1.1 server on 127.0.0.1 for tests.
//
//   FakeHttpServer server;
//   server.route("GET", "/file.bin", HttpResponse::with_body(data).with_ranges());
//   server.route("POST", "/api/x", [](const HttpRequestRecord& r) { return HttpResponse{201}; });
//   ... client calls server.url("/file.bin") ...
//   auto reqs = server.requests();
//
// Routes match the method and the path (the query is ignored); an unmatched
// request gets 404. Connections are kept alive unless the client asks to close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlevo::test_support {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  // Honour "Range: bytes=..." (one range) with 206 / 416 and send Accept-Ranges.
  bool ranges = false;
  // Slow mode: the body goes out `chunk_bytes` at a time, `chunk_interval` apart.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_interval{0};
  // Stalled mode: after the headers and `stall_after` bytes of the body nothing
  // more is sent; the connection stays open until the client gives up.
  bool stall = false;
  std::size_t stall_after = 0;
  // Wait before anything is sent.
  std::chrono::milliseconds delay{0};
  // No Content-Length is sent; the body ends when the connection closes.
  bool no_length = false;
  // The connection is closed after the body, whatever the client asked (so a
  // Content-Length header set above the body's size makes a short body).
  bool close_after = false;

  static HttpResponse with_body(std::string body, std::string content_type = "application/octet-stream");
  HttpResponse& with_status(int s) {
    status = s;
    return *this;
  }
  HttpResponse& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  HttpResponse& with_ranges() {
    ranges = true;
    return *this;
  }
  HttpResponse& slow(std::size_t bytes, std::chrono::milliseconds interval) {
    chunk_bytes = bytes;
    chunk_interval = interval;
    return *this;
  }
  HttpResponse& without_length() {
    no_length = true;
    close_after = true;
    return *this;
  }
  HttpResponse& closing() {
    close_after = true;
    return *this;
  }
  HttpResponse& stalled(std::size_t after_bytes = 0) {
    stall = true;
    stall_after = after_bytes;
    return *this;
  }
};

// One part of a multipart/form-data body.
struct MultipartField {
  std::string name;
  std::optional<std::string> filename;  // the part's filename parameter, when sent
  std::string content_type;             // "" when the part has none
  std::string body;
};

struct HttpRequestRecord {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;
  // The first header of that name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
  // The parts of a multipart/form-data body in their order; nothing when the
  // request is not one or its body breaks the format.
  std::optional<std::vector<MultipartField>> multipart() const;
};

using HttpHandler = std::function<HttpResponse(const HttpRequestRecord&)>;

struct HttpServerOptions {
  bool tls = false;  // https with a fresh self-signed certificate (see certificate_pem())
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(HttpServerOptions options = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" + target (https:// with tls).
  std::string url(std::string_view target = "/") const;
  const std::string& certificate_pem() const;

  // A later route for the same method and path replaces the earlier one.
  void route(std::string method, std::string path, HttpResponse response);
  // The handler runs on the server's thread.
  void route(std::string method, std::string path, HttpHandler handler);

  std::vector<HttpRequestRecord> requests() const;
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::test_support
