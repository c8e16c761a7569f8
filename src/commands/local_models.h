// The local model commands: whisper model files and speech packages (list,
// availability, download with progress events, deletion).
#pragma once

#include "ai/model_manager.h"

namespace parlevo::commands {
class Registry;
struct CommandContext;
void register_local_model_commands(Registry& reg);
// The program's model store with the calling application's events (none
// without an application).
ai::ModelStore model_store_of(CommandContext& ctx);
}  // namespace parlevo::commands
