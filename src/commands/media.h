// The media file commands: transcription of a file on this computer, and its
// upload to the cloud transcript service.
#pragma once

namespace parlevo::commands {
class Registry;
void register_media_commands(Registry& reg);
}  // namespace parlevo::commands
