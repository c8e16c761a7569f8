// The device, input-source, permission and capture-gate commands.
#pragma once

#include <memory>

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {
class Registry;
// The device lists read the engines' device layer (none: the platform's).
void register_audio_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines);
}  // namespace parlevo::commands
