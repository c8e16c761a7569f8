/*
 * Binds the commands for the main window, launch at login and outside links to the desktop layer.
 * Where that layer returns a failure, its text becomes the error reply.
 */
#include "commands/desktop.h"

#include "commands/registry.h"
#include "platform/linux/desktop/autostart.h"
#include "platform/linux/desktop/open_tool.h"
#include "platform/linux/desktop/window_layout.h"

namespace parlevo::commands {

namespace desktop = platform::desktop;

namespace {

Reply login_item_state() {
  auto state = desktop::login_item::is_enabled();
  if (!state) return Reply::error(state.error());
  return *state;
}

}  // namespace

void register_desktop_commands(Registry& reg) {
  reg.bind("show_main_window_cmd", [](CommandContext& ctx) {
    // Without an app handle the window pointer is null rather than read through a null app.
    desktop::WindowEnv env{ctx.app ? ctx.app->windows() : nullptr, ctx.state, {}, {}};
    desktop::show_main_window(env);
  });
  reg.bind("get_launch_at_login_enabled", login_item_state);
  reg.bind("set_launch_at_login_enabled", [](bool enabled) -> Reply {
    if (auto set = desktop::login_item::set_enabled(enabled); !set) return Reply::error(set.error());
    // Reads the setting back, so the page gets the state the system reports, not the value it
    // asked for.
    return login_item_state();
  });
  reg.bind("open_external_url", [](const std::string& url) -> Reply {
    if (auto opened = desktop::open_external_url(url); !opened) return Reply::error(opened.error());
    return Reply();
  });
}

}  // namespace parlevo::commands
