// The recording library commands: the finished screen recordings, their upload
// parts, deleting and revealing them.
#pragma once

namespace parlevo::commands {
class Registry;
void register_recording_library_commands(Registry& reg);
}  // namespace parlevo::commands
