// The media file commands: transcription of a file on this computer.
#pragma once

namespace parlevo::commands {
class Registry;
void register_media_commands(Registry& reg);
}  // namespace parlevo::commands
