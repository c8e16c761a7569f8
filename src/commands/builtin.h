// Commands answered by the dispatcher itself.
#pragma once

namespace parlevo::commands {
class Registry;
void register_builtin_commands(Registry& reg);
}  // namespace parlevo::commands
