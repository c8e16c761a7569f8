// The media file commands: transcription of a file on this computer, and its
// upload to the cloud transcript service.
#pragma once

#include <memory>

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {
class Registry;
// A file's transcription runs on `local_engines`' (none: the program's own).
void register_media_commands(Registry& reg,
                             std::shared_ptr<const ruzado::client::LocalEngines> local_engines = nullptr);
}  // namespace parlevo::commands
