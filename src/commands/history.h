// The history commands: saving, listing, opening, editing and deleting stored
// sessions, the history owner and retention, transcript export and writing a
// file the user chose.
#pragma once

namespace parlevo::commands {
class Registry;
void register_history_commands(Registry& reg);
}  // namespace parlevo::commands
