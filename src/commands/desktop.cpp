#include "commands/desktop.h"

#include <variant>

#include "commands/registry.h"
#include "ipc/shell_api.h"
#include "platform/linux/desktop/autostart.h"
#include "platform/linux/desktop/open_tool.h"
#include "platform/linux/desktop/window_layout.h"

namespace parlevo::commands {

namespace desktop = platform::desktop;

void register_desktop_commands(Registry& reg) {
  reg.bind("show_main_window_cmd", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    auto* shell = dynamic_cast<ipc::ShellHandle*>(ctx.app);
    desktop::WindowEnv env{shell ? shell->windows() : nullptr, ctx.state, {}, {}};
    desktop::show_main_window(env);
    return Reply::null();
  });
  reg.bind("get_launch_at_login_enabled", [](CommandContext&, const nlohmann::json&) -> Reply {
    auto state = desktop::login_item::is_enabled();
    if (auto* e = std::get_if<std::string>(&state)) return Reply::error(*e);
    return std::get<bool>(state);
  });
  reg.bind("set_launch_at_login_enabled", [](CommandContext&, const nlohmann::json& args) -> Reply {
    if (auto e = desktop::login_item::set_enabled(args["enabled"].get<bool>())) return Reply::error(*e);
    auto state = desktop::login_item::is_enabled();
    if (auto* e = std::get_if<std::string>(&state)) return Reply::error(*e);
    return std::get<bool>(state);
  });
  reg.bind("open_external_url", [](CommandContext&, const nlohmann::json& args) -> Reply {
    if (auto e = desktop::open_external_url(args["url"].get<std::string>())) return Reply::error(*e);
    return Reply::null();
  });
}

}  // namespace parlevo::commands
