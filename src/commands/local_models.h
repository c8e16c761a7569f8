// The local model commands: whisper model files and speech packages (list,
// availability, download with progress events, deletion).
#pragma once

namespace parlevo::commands {
class Registry;
void register_local_model_commands(Registry& reg);
}  // namespace parlevo::commands
