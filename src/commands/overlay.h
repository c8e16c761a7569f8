// The caption overlay's commands.
#pragma once

namespace parlevo::commands {
class Registry;
void register_overlay_commands(Registry& reg);
}  // namespace parlevo::commands
