#include "app_config/acl.h"

#include <gtest/gtest.h>

namespace parlevo::app_config::acl {
namespace {

TEST(Catalogue, SizesOfTheBuiltSet) {
  const PermissionSet& set = permission_set();
  EXPECT_EQ(set.manifest_count(), 18u);
  EXPECT_EQ(set.permission_count(), 434u);
  EXPECT_EQ(set.allowed().size(), 145u);
  // set_size comes through one permission; every entry is local-only for both windows
  const auto& entries = set.allowed().at("plugin:window|set_size");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].local);
  EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"main", "overlay"}));
}

TEST(Check, GrantsAndRefusals) {
  const PermissionSet& set = permission_set();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:window|set_size", "overlay", true, true},
      {"plugin:window|set_size", "third", true, false},
      {"plugin:window|set_size", "main", false, false},
      {"plugin:window|outer_position", "overlay", true, true},
      {"plugin:window|set_decorations", "main", true, false},
      {"plugin:window|start_dragging", "overlay", true, true},
      {"plugin:window|load_page", "main", true, true},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "overlay", true, true},
      {"plugin:dialog|ask", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:autostart|enable", "main", true, false},
      {"plugin:autostart|is_enabled", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:app|version", "main", true, true},
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:webview|webview_size", "main", true, true},
      {"plugin:webview|print", "main", true, false},
      {"plugin:store|set", "overlay", true, true},
      {"plugin:notification|notify", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:event|listen", "overlay", true, true},
      {"plugin:Window|set_size", "main", true, false},
      {"plugin:window|set_size ", "main", true, false},
      {"load_settings", "main", true, false},  // not a service command
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.allows(c.command, c.window, c.local), c.allowed) << c.command << " from " << c.window;
  }
}

TEST(Build, BrokenDataIsRefused) {
  const char* catalogue =
      R"({"manifests":[{"name":"store","service":"store","commands":["get"],"default":["allow-get"]}]})";
  const auto unknown_permission = PermissionSet::from_json(
      catalogue, R"({"capabilities":[{"local":true,"windows":["main"],"permissions":["store:allow-set"]}]})");
  ASSERT_FALSE(unknown_permission.ok());
  EXPECT_EQ(unknown_permission.error(), "unknown permission store:allow-set");
  const auto unknown_manifest = PermissionSet::from_json(
      catalogue, R"({"capabilities":[{"local":true,"windows":["main"],"permissions":["nope:default"]}]})");
  ASSERT_FALSE(unknown_manifest.ok());
  EXPECT_EQ(unknown_manifest.error(), "unknown permission manifest nope");
  // a deny permission grants nothing; window patterns are globs
  PermissionSet set =
      PermissionSet::from_json(
          catalogue,
          R"({"capabilities":[{"local":true,"windows":["pop-*"],"permissions":["store:deny-get","store:default"]}]})")
          .value();
  EXPECT_TRUE(set.allows("plugin:store|get", "pop-1", true));
  EXPECT_FALSE(set.allows("plugin:store|get", "main", true));
  EXPECT_EQ(set.permission_count(), 2u);
}

}  // namespace
}  // namespace parlevo::app_config::acl
