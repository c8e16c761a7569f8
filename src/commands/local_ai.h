// The automatic local-AI commands: the profile for a language pair on this
// machine, its preparation (downloads, translation start), and one text's
// on-device translation.
#pragma once

namespace parlevo::commands {
class Registry;
void register_local_ai_commands(Registry& reg);
}  // namespace parlevo::commands
