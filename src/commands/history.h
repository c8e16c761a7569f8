// The history commands: saving, listing, opening, editing and deleting stored
// sessions, the history owner and retention, transcript export and writing a
// file the user chose.
#pragma once

#include "commands/registry.h"
#include "history/store.h"

namespace parlevo::commands {
class Registry;
void register_history_commands(Registry& reg);

// The save payload as the history commands and the live session's save read it.
template <>
struct Arg<history::SaveSessionPayload> : ParsedArg<history::SaveSessionPayload, history::read_save_payload> {};
}  // namespace parlevo::commands
