// The device, input-source, permission and capture-gate commands.
#pragma once

namespace parlevo::commands {
class Registry;
void register_audio_commands(Registry& reg);
}  // namespace parlevo::commands
