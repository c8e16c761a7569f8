// The live-session commands.
#pragma once

namespace parlevo::commands {
class Registry;
void register_session_commands(Registry& reg);
}  // namespace parlevo::commands
