// The automatic local-AI commands: the profile for a language pair on this
// machine, its preparation (downloads, translation start), and one text's
// on-device translation.
#pragma once

#include <memory>

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {
class Registry;
void register_local_ai_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines);
}  // namespace parlevo::commands
