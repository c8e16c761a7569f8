// The recording and speech-playback commands.
#pragma once

namespace parlevo::commands {
class Registry;
void register_recording_commands(Registry& reg);
}  // namespace parlevo::commands
