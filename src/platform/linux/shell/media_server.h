// Local files of the local-file scope for the pages' media elements, over
// loopback HTTP. The web view's media player reads only http(s) and blob
// addresses, never a custom scheme, so audio and video come from here while
// images keep the asset scheme.
//
// Every address is http://127.0.0.1:<port>/<secret>/<URI-encoded path>: the
// port is the system's pick and the secret is drawn for this run, so other
// programs and web sites on the machine cannot read the files. A request must
// also name this origin in Host (a rebound DNS name reaches no file) and be
// GET or HEAD; the file must be one the local-file scope admits
// (app_config/scope.h), checked on every request. A Range header is answered
// with one byte range (core/file_answer.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::platform::shell {

// The file path a request names, or the status that refuses it: 405 for a
// method other than GET or HEAD, 403 when Host is not `authority`
// ("127.0.0.1:<port>"), 404 for a wrong or missing secret and for a path that
// does not decode (a broken escape, a NUL) or is empty. Whether the scope
// admits the path is not decided here.
core::Result<std::string, unsigned> media_request_path(bool get_or_head, std::string_view host, std::string_view target,
                                                       std::string_view authority, std::string_view secret);

class MediaServer {
 public:
  // Listens on 127.0.0.1 on a port the system picks, with a fresh secret;
  // throws std::system_error when it cannot.
  MediaServer();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>", the source the page's policy admits.
  std::string origin() const;
  // origin() + "/" + the secret: a file's address is this, "/" and the path URI-encoded.
  std::string base() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::platform::shell
