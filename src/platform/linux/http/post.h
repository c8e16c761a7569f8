// HTTP POST with a JSON or a multipart/form-data body, on libcurl, for uploads.
//
//   http::PostRequest req;
//   req.url = endpoint;
//   req.headers.push_back({"Authorization", "Bearer " + token, /*sensitive=*/true});
//   req.form.push_back(http::FormField::file("file", "talk.mp3", "audio/mpeg", fd, size));
//   req.form.push_back(http::FormField::text("sourceLanguage", "en"));
//   auto got = http::post(opts, req);  // Result<PostResponse, TransferError>
//
// The address rule, the time-outs, TLS and proxies are those of stream_get
// (download.h); redirects are not followed. A file part is read from its
// descriptor while the request goes out, so no file is ever whole in memory;
// a file part that cannot be read, or ends before its declared size, ends the
// request with TransferError::Kind::Unreadable.
// Header values holding CR, LF or NUL are refused (they would end the header).
// A sensitive header's value never appears in a diagnostic: the trace shows
// "<hidden>" in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/linux/http/download.h"

namespace parlevo::platform::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct FormField {
  enum class Source { Text, File };
  Source source = Source::Text;
  std::string name;
  std::string text;  // the value of a text field
  std::string filename;
  std::string content_type;
  int fd = -1;                        // File: read with pread; the caller closes it
  std::uint64_t offset = 0;           // File: where in the file the part begins
  std::optional<std::uint64_t> size;  // File: the declared length (none: to the end of the file)

  static FormField text_field(std::string name, std::string value);
  static FormField file(std::string name, std::string filename, std::string content_type, int fd,
                        std::optional<std::uint64_t> size, std::uint64_t offset = 0);
};

struct PostRequest {
  std::string url;
  std::vector<Header> headers;
  // The body: `json` (sent as application/json) when set, else the form.
  std::optional<std::string> json;
  std::vector<FormField> form;
};

struct PostResponse {
  long status = 0;
  std::string body;
};

struct PostOptions;

// Connections, TLS sessions and name look-ups kept between the requests that
// name the same pool, so that a series of requests to one service connects
// once. Usable from several threads; outlives every request that names it.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

 private:
  struct Impl;
  friend core::Result<PostResponse, TransferError> post(const PostOptions&, const PostRequest&);
  std::unique_ptr<Impl> impl_;
};

struct PostOptions {
  ClientOptions client;
  // Unset: the request opens a connection of its own and closes it.
  ConnectionPool* connections = nullptr;
  // libcurl's trace of the exchange (its info lines and the headers in both
  // directions, sensitive values hidden); bodies are left out. Unset: no trace.
  std::function<void(std::string_view)> trace;
};

// Sends one POST and reads the whole answer. Any status is success: look at
// PostResponse::status. Refused: a bad address or header value, or a form field
// libcurl will not take; Transport: no answer (time-out included); Unreadable:
// a file part could not be read (the text says why).
core::Result<PostResponse, TransferError> post(const PostOptions& options, const PostRequest& request);

// `text` percent-encoded as one path segment: every byte but A-Z a-z 0-9 - _ ~
// becomes %XX ("." too, so that "." and ".." stay names), so the text can
// never reach another path.
std::string path_segment(std::string_view text);

}  // namespace parlevo::platform::http
