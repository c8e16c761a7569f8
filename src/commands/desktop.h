// The shell's own commands: showing the main window, launch at login and
// outside links.
#pragma once

namespace parlevo::commands {
class Registry;
void register_desktop_commands(Registry& reg);
}  // namespace parlevo::commands
