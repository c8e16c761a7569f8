// The screen-recording commands: sources and permission, start, pause,
// resume, status and stop of the recording, and the settings page.
#pragma once

namespace parlevo::commands {
class Registry;
void register_screen_recording_commands(Registry& reg);
}  // namespace parlevo::commands
