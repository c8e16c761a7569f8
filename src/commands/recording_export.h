// The recording export commands: check the chosen folder, export one
// recording, add its video later.
#pragma once

namespace parlevo::commands {
class Registry;
void register_recording_export_commands(Registry& reg);
}  // namespace parlevo::commands
