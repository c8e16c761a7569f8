// The local model commands: whisper model files and speech packages (list,
// availability, download with progress events, deletion).
#pragma once

#include <memory>

#include "ai/model_manager.h"

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {
class Registry;
struct CommandContext;
void register_local_model_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines);
// The engines' model store (none: the program's) with the calling
// application's events (none without an application).
ai::ModelStore model_store_of(CommandContext& ctx, const ruzado::client::LocalEngines* local_engines);
}  // namespace parlevo::commands
