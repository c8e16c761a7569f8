/*
 * Reads the compiled-in JSON into one AppConfig, fills its build-time placeholders and derives the
 * content policy, origins and folders from it. app_config runs build at its first call and keeps
 * the result, so the environment variable for the account server is read just then. A key that is
 * missing or has the wrong type throws from nlohmann, while values that read but break a rule come
 * back as errors, which built turns into exceptions. The loopback and version parsers are strict:
 * they take the whole text or give nothing.
 */
#include "app_config/app_config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app_config/build_settings.h"
#include "core/base64.h"
#include "core/diag.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"

namespace parlevo::app_config {

namespace embedded {
std::string_view app_json();
std::string_view updater_pubkey_file();
}  // namespace embedded

using nlohmann::json;

namespace {

// Goes on behind the inserted text, so a `to` that contains `from` is not replaced again. `from`
// must not be empty: an empty text is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// A missing key and an explicit null both mean "not set"; a value that is not a number throws.
std::optional<double> opt_number(const json& w, const char* key) {
  auto it = w.find(key);
  if (it == w.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

// Label, url, title, width and height are required. Everything else may be absent.
WindowConfig read_window(const json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.url = w.at("url").get<std::string>();
  c.title = w.at("title").get<std::string>();
  c.width = w.at("width").get<double>();
  c.height = w.at("height").get<double>();
  c.min_width = opt_number(w, "minWidth");
  c.min_height = opt_number(w, "minHeight");
  c.max_width = opt_number(w, "maxWidth");
  c.max_height = opt_number(w, "maxHeight");
  c.x = opt_number(w, "x");
  c.y = opt_number(w, "y");
  // An absent flag keeps the default from WindowConfig. Unlike in opt_number, null is not accepted
  // here and throws.
  auto flag = [&w](const char* key, bool& out) {
    auto it = w.find(key);
    if (it != w.end()) out = it->get<bool>();
  };
  flag("center", c.center);
  flag("create", c.create);
  flag("visible", c.visible);
  flag("focus", c.focus);
  flag("focusable", c.focusable);
  flag("resizable", c.resizable);
  flag("maximizable", c.maximizable);
  flag("minimizable", c.minimizable);
  flag("closable", c.closable);
  flag("fullscreen", c.fullscreen);
  flag("maximized", c.maximized);
  flag("transparent", c.transparent);
  flag("decorations", c.decorations);
  flag("shadow", c.shadow);
  flag("alwaysOnTop", c.always_on_top);
  flag("alwaysOnBottom", c.always_on_bottom);
  flag("visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  flag("skipTaskbar", c.skip_taskbar);
  flag("contentProtected", c.content_protected);
  flag("dragDropEnabled", c.drag_drop_enabled);
  flag("allowLinkPreview", c.allow_link_preview);
  flag("generalAutofillEnabled", c.general_autofill_enabled);
  return c;
}

// The same origin on the WebSocket scheme ("https:" -> "wss:", "http:" -> "ws:").
std::string socket_twin(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://")) return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

core::Result<ServiceAddresses> read_services(const json& services) {
  ServiceAddresses s;
  s.account_server =
      replace_all(services.at("accountServer").get<std::string>(), "{accountServer}", PARLEVO_BUILD_ACCOUNT_SERVER);
  s.site = services.at("site").get<std::string>();
  // Checked after the placeholder is filled, so an address supplied by the build must be https
  // too. The loopback replacement is plain http and comes later, in resolve_services.
  for (const std::string* address : {&s.account_server, &s.site}) {
    if (!address->starts_with("https://")) return core::err("service address is not an https URL: " + *address);
  }
  return s;
}

// Order matters in two places: the hosts are read before the policy whose placeholders they fill,
// and the service addresses are checked before the test replacement is applied.
core::Result<AppConfig> build() {
  const json doc = PARLEVO_TRY(core::json::parse_strict(embedded::app_json()));
  AppConfig c;
  c.product_name = doc.at("productName").get<std::string>();
  c.version = doc.at("version").get<std::string>();
  c.identifier = doc.at("identifier").get<std::string>();

  const json& pkg = doc.at("package");
  c.package.name = pkg.at("displayName").get<std::string>();
  c.package.crate_name = pkg.at("name").get<std::string>();
  c.package.description = pkg.at("description").get<std::string>();
  c.package.authors = pkg.at("authors").get<std::string>();
  c.package.version_text = c.version;
  auto v = parse_version(c.version);
  if (!v) return core::err("configured version is not a semantic version: " + c.version);
  c.package.version = *v;

  for (const json& w : doc.at("windows")) c.windows.push_back(read_window(w));

  const json& sec = doc.at("security");
  c.page_scheme = sec.at("pageScheme").get<std::string>();
  c.page_host = sec.at("pageHost").get<std::string>();
  c.asset_host = sec.at("assetHost").get<std::string>();
  c.ipc_host = sec.at("ipcHost").get<std::string>();
  for (const json& d : sec.at("csp")) {
    std::vector<std::string> sources;
    // Each policy entry is an array with the directive's name at index 0 and its sources after it,
    // hence the start at 1.
    for (size_t i = 1; i < d.size(); ++i) {
      std::string s = d[i].get<std::string>();
      s = replace_all(s, "{assetHost}", c.asset_host);
      s = replace_all(s, "{ipcHost}", c.ipc_host);
      sources.push_back(std::move(s));
    }
    c.csp.emplace_back(d.at(0).get<std::string>(), std::move(sources));
  }
  c.asset_scope_allow = sec.at("assetScope").at("allow").get<std::vector<std::string>>();
  c.asset_scope_deny = sec.at("assetScope").at("deny").get<std::vector<std::string>>();

  c.frontend_dist = doc.at("build").at("frontendDist").get<std::string>();
  c.dev_url = doc.at("build").at("devUrl").get<std::string>();
  if (!c.dev_url.starts_with("http://") && !c.dev_url.starts_with("https://"))
    return core::err("development address is not a URL: " + c.dev_url);
  c.bundle_icons = doc.at("bundle").at("icon").get<std::vector<std::string>>();

  ResolvedServices services =
      resolve_services(PARLEVO_TRY(read_services(doc.at("services"))), std::getenv(kTestAccountServerVariable));
  // A refused replacement is reported but does not stop the start; the configured server stays in
  // use.
  if (services.refusal) core::diag::eprintln(*services.refusal);
  c.services = std::move(services.services);

  const json& plugins = doc.at("plugins");
  c.deep_link_schemes = plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
  for (const json& e : plugins.at("updater").at("endpoints")) {
    c.updater.endpoints.push_back(
        replace_all(e.get<std::string>(), "{updaterEndpoint}", PARLEVO_BUILD_UPDATER_ENDPOINT));
  }
  std::string_view key_file = embedded::updater_pubkey_file();
  c.updater.pubkey = core::base64::encode(key_file);
  c.updater.arch = PARLEVO_BUILD_ARCH;
  return c;
}

}  // namespace

// The pointer leads into `windows` and holds only as long as that vector is not changed. Of equal
// labels the first wins.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const WindowConfig& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppConfig::csp_text(std::string_view media_origin) const {
  const std::string asset_http = "http://" + asset_host;
  std::string out;
  for (const auto& [name, sources] : csp) {
    if (!out.empty()) out += ' ';
    out += name;
    // A copy, because the additions below belong to this text only and the stored policy stays as
    // configured.
    std::vector<std::string> all = sources;
    if (name == "connect-src" && !services.account_server.empty()) {
      for (std::string origin : {services.account_server, socket_twin(services.account_server)}) {
        const std::string scheme = origin.substr(0, origin.find(':') + 1);
        if (std::find(all.begin(), all.end(), scheme) == all.end() &&
            std::find(all.begin(), all.end(), origin) == all.end())
          all.push_back(std::move(origin));
      }
    }
    for (const std::string& s : all) {
      out += ' ';
      // Only a source equal to the whole origin is swapped; one with a path or port after the host
      // stays as it is.
      out += !media_origin.empty() && s == asset_http ? std::string(media_origin) : s;
    }
    out += ';';
  }
  return out;
}

std::optional<std::string> loopback_origin(std::string_view text) {
  for (std::string_view host : {std::string_view("http://127.0.0.1:"), std::string_view("http://[::1]:")}) {
    if (!text.starts_with(host)) continue;
    std::string_view port = text.substr(host.size());
    if (port.ends_with('/')) port.remove_suffix(1);
    // Five digits are enough for 65535. Refusing a leading zero rules out port 0 and second
    // spellings such as "080".
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must reach the end of the text, so a path, query or "@" after the digits is
    // refused, as is 65536.
    if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
    return std::string(host) + std::string(port);
  }
  return std::nullopt;
}

// Starts from a copy of the configured addresses and changes at most the account server; `site` is
// never replaced.
ResolvedServices resolve_services(const ServiceAddresses& configured, const char* test_account_server) {
  ResolvedServices resolved{configured, std::nullopt};
  // An empty variable counts as unset and causes no refusal message.
  if (!test_account_server || !*test_account_server) return resolved;
  if (auto origin = loopback_origin(test_account_server)) {
    resolved.services.account_server = std::move(*origin);
  } else {
    resolved.refusal = std::string(kTestAccountServerVariable) +
                       " refused: only http://127.0.0.1:PORT or http://[::1]:PORT may replace the account server";
  }
  return resolved;
}

std::string AppConfig::page_origin() const { return page_scheme + "://" + page_host; }

// The static's initialisation runs once even when several threads call at the same time, so a
// refusal is printed once.
const AppConfig& app_config() {
  static const AppConfig config = built(build());
  return config;
}

// Needs the identifier, so a first call here builds the whole configuration and can throw as
// app_config does.
std::filesystem::path app_data_dir() { return core::paths::xdg_data_home() / app_config().identifier; }

// Consumes the text from the front, one number and dot at a time. "0.2.69" gives 0, 2, 69; "1.2"
// and "1.2.3-beta" give nothing.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    // from_chars would take a minus sign for an int, so the first character must be a digit.
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    // A lone 0 is a valid part, but "01" is not.
    if (text.size() > 1 && text.front() == '0' && text[1] >= '0' && text[1] <= '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *parts[i]);
    // A number too large for an int ends up here.
    if (ec != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(ptr - text.data()));
    if (i < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

}  // namespace parlevo::app_config
