// The test host: the program's pages, dispatcher and event bus behind a
// loopback-only HTTP and WebSocket server, so a browser can drive the real
// front end against the real back end. It exists for tests and runs only
// when the program is started with --test-host.
//
// Every request must carry the host's random token: as the query parameter
// "token" (the answer then sets it as a cookie), as the cookie
// "parlevo_test_token_<port>", or as "Authorization: Bearer <token>". A
// browser sends a 127.0.0.1 cookie to every port of that address, so the
// cookie is named after the host's own port and taken only from requests
// that come from the host's own pages: every request must name the host as
// "127.0.0.1" or "127.0.0.1:<port>" in Host, and one that carries Origin or
// Sec-Fetch-Site must come from the host's own origin (or, for
// Sec-Fetch-Site, from the user typing the address). Peers that are not on
// the loopback interface are refused. Pages are served by the same
// rules as the desktop shell's page scheme; "/__parlevo/ipc?window=<label>"
// is the WebSocket that carries the page messages (ipc/ipc.h).
//
// Two more addresses stand in for what the desktop would do:
//   GET  /__parlevo/test/opened     what the program was asked to open
//                                   (browser links, files), a JSON array
//   POST /__parlevo/test/deep-link  the body is a link the system hands to
//                                   the running program (as on a later launch)
//   POST /__parlevo/test/file-drop  files dragged over the main window: the
//                                   body {kind: "enter"|"leave"|"drop", paths}
//                                   becomes the shell's event (ipc/file_drop.h)
// and the local-file scheme of the shell's pages is
//   GET  /__parlevo/asset?path=<URI-encoded path>   a file the local-file
//                                   scope admits (app_config/scope.h), whole
//                                   or one byte range (core/file_answer.h),
//                                   else 404
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"
#include "ipc/bridge.h"
#include "ipc/event_bus.h"

namespace parlevo::assets {
class AssetTable;
}

namespace parlevo::testhost {

inline constexpr std::string_view kIpcPath = "/__parlevo/ipc";
inline constexpr std::string_view kTokenCookiePrefix = "parlevo_test_token_";
inline constexpr std::string_view kOpenedPath = "/__parlevo/test/opened";
inline constexpr std::string_view kDeepLinkPath = "/__parlevo/test/deep-link";
inline constexpr std::string_view kWindowsPath = "/__parlevo/test/windows";
inline constexpr std::string_view kFileDropPath = "/__parlevo/test/file-drop";
inline constexpr std::string_view kAssetPath = "/__parlevo/asset";

struct Hooks {
  // The JSON array text answered on kOpenedPath.
  std::function<std::string()> opened;
  // The JSON text answered on kWindowsPath: the stand-in windows' state.
  std::function<std::string()> windows;
  // Takes a link posted to kDeepLinkPath; an error text refuses it (400).
  std::function<core::Status(const std::string& link)> deep_link;
};

class Server {
 public:
  // Starts listening on 127.0.0.1 on a free port. An empty token draws a random one.
  Server(const assets::AssetTable& table, std::string csp, ipc::EventBus& bus, std::string token = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Page messages go to `bridge` from here on (before this, they are refused).
  void set_bridge(ipc::Bridge* bridge);
  void set_hooks(Hooks hooks);

  unsigned short port() const;
  const std::string& token() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Runs `task` on the server's own thread (the test host's stand-in for a UI thread).
  void post(std::function<void()> task);
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True for a peer address on the loopback interface (127.0.0.0/8, ::1, and
// IPv4-mapped 127.x addresses); false for anything else or an unparsable text.
bool is_loopback_peer(std::string_view address);

// The name of the token cookie of the host on `port`.
std::string token_cookie(unsigned short port);

// The token a request carries: query "token", else the cookie named
// `cookie_name`, else the bearer header. Nothing when none is there.
std::optional<std::string> request_token(std::string_view target, std::string_view cookie_header,
                                         std::string_view authorization_header, std::string_view cookie_name);

// True when a request's Host, Origin and Sec-Fetch-Site headers (each empty
// when absent) place it on the host at `port` and in its own pages.
bool from_own_pages(unsigned short port, std::string_view host, std::string_view origin, std::string_view fetch_site);

// The token's comparison and its random draw (core/secret.h).
using core::secret::random_token;
using core::secret::token_matches;

}  // namespace parlevo::testhost
