// The settings commands: load_settings and save_settings.
#pragma once

namespace parlevo::commands {
class Registry;
void register_settings_commands(Registry& reg);
}  // namespace parlevo::commands
