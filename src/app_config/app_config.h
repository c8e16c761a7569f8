// The program's fixed configuration, compiled in and read once.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace parlevo::app_config {

struct Version {
  int major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

struct PackageInfo {
  std::string name;  // "Parlevo"
  Version version;
  std::string version_text;  // "0.2.69"
  std::string description;
  std::string crate_name;  // internal package name
  std::string authors;
};

struct WindowConfig {
  std::string label, url, title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false, create = true, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, transparent = false, decorations = true;
  bool shadow = true, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true, allow_link_preview = true, general_autofill_enabled = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string target = "linux";
  std::string arch;  // processor architecture of this build
};

// The addresses of the services the pages use.
struct ServiceAddresses {
  std::string account_server;  // the account service's origin ("https://host[:port]")
  std::string site;            // the maker's web site, opened in the browser
};

// The environment variable that may replace the account server, for tests.
inline constexpr const char* kTestAccountServerVariable = "PARLEVO_TEST_ACCOUNT_SERVER";

struct ResolvedServices {
  ServiceAddresses services;
  // Set when a replacement was given but refused: the line for standard error.
  std::optional<std::string> refusal;
};

// The configured addresses, the account server replaced by `test_account_server`
// (the value of kTestAccountServerVariable, or null) when that is a loopback
// origin: "http://127.0.0.1:PORT" or "http://[::1]:PORT", nothing else, so a
// sign-in can never be sent elsewhere. Anything else is refused and the
// configured server kept.
ResolvedServices resolve_services(const ServiceAddresses& configured, const char* test_account_server);

// The origin of a loopback address of that form (a trailing "/" dropped), or nothing.
std::optional<std::string> loopback_origin(std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // main first, then overlay
  // The content security policy: directive name and sources, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  std::string page_scheme;  // the page scheme's name
  std::string page_host;
  std::string asset_host;                      // internal host of the local-file scheme
  std::string ipc_host;                        // internal host of the IPC scheme
  std::vector<std::string> asset_scope_allow;  // with $CONFIG
  std::vector<std::string> asset_scope_deny;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  // As resolved at start: the configuration, or the test replacement.
  ServiceAddresses services;

  const WindowConfig* window(std::string_view label) const;
  // The policy as one text: each directive ended by ";" and separated by one
  // blank. A `media_origin` (the origin under which the shell really serves
  // media) stands in for the local-file host's http source. The account
  // server's origin and its WebSocket twin are admitted to connect-src where
  // no scheme source there admits them already.
  std::string csp_text(std::string_view media_origin = {}) const;
  // The page scheme's origin, e.g. "parlevo-app://localhost".
  std::string page_origin() const;
};

// The compiled-in configuration, parsed once. Data that does not read is a
// broken build: it throws at start-up, where the context thread's root reports
// it, as nlohmann's own accessors in the readers do.
const AppConfig& app_config();

// The value a reader of the compiled-in data made, or its error thrown as
// std::runtime_error (a broken build, see app_config()).
template <typename T>
T built(core::Result<T> read) {
  if (!read) throw std::runtime_error(read.error());
  return std::move(read).value();
}

// The program's data folder ($XDG_DATA_HOME, else ~/.local/share, then the
// identifier): downloaded models and speech packages live here.
std::filesystem::path app_data_dir();

// Parses a "major.minor.patch" version; nothing when the text is not one.
std::optional<Version> parse_version(std::string_view text);

}  // namespace parlevo::app_config
