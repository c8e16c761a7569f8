#include "app_config/app_config.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app_config/build_settings.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/paths.h"

namespace parlevo::app_config {

namespace embedded {
std::string_view app_json();
std::string_view updater_pubkey_file();
}  // namespace embedded

using nlohmann::json;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::optional<double> opt_number(const json& w, const char* key) {
  auto it = w.find(key);
  if (it == w.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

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

AppConfig build() {
  const json doc = core::json::parse_strict(embedded::app_json());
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
  if (!v) throw std::runtime_error("configured version is not a semantic version: " + c.version);
  c.package.version = *v;

  for (const json& w : doc.at("windows")) c.windows.push_back(read_window(w));

  const json& sec = doc.at("security");
  c.page_scheme = sec.at("pageScheme").get<std::string>();
  c.page_host = sec.at("pageHost").get<std::string>();
  c.asset_host = sec.at("assetHost").get<std::string>();
  c.ipc_host = sec.at("ipcHost").get<std::string>();
  for (const json& d : sec.at("csp")) {
    std::vector<std::string> sources;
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
    throw std::runtime_error("development address is not a URL: " + c.dev_url);
  c.bundle_icons = doc.at("bundle").at("icon").get<std::vector<std::string>>();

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
    for (const std::string& s : sources) {
      out += ' ';
      out += !media_origin.empty() && s == asset_http ? std::string(media_origin) : s;
    }
    out += ';';
  }
  return out;
}

std::string AppConfig::page_origin() const { return page_scheme + "://" + page_host; }

const AppConfig& app_config() {
  static const AppConfig config = build();
  return config;
}

std::filesystem::path app_data_dir() { return core::paths::xdg_data_home() / app_config().identifier; }

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    if (text.size() > 1 && text.front() == '0' && text[1] >= '0' && text[1] <= '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *parts[i]);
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
