// The list of command groups. A group adds its header and one call line here
// (see registry.h).
#include <utility>

#include "commands/account.h"
#include "commands/audio.h"
#include "commands/builtin.h"
#include "commands/desktop.h"
#include "commands/history.h"
#include "commands/local_ai.h"
#include "commands/local_models.h"
#include "commands/media.h"
#include "commands/overlay.h"
#include "commands/recording.h"
#include "commands/recording_export.h"
#include "commands/recording_library.h"
#include "commands/registry.h"
#include "commands/screen_recording.h"
#include "commands/session.h"
#include "commands/settings.h"

namespace parlevo::commands {

// Fills one registry with the commands of every group, each through its own register function. The
// groups that work with the local engines receive the same shared pointer, so they share one set
// of engines and each can hold on to it after this function returns.
void register_all_groups(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  register_builtin_commands(reg);
  register_desktop_commands(reg);
  register_settings_commands(reg);
  register_recording_commands(reg);
  register_audio_commands(reg, local_engines);
  register_history_commands(reg);
  register_session_commands(reg, local_engines);
  register_account_commands(reg);
  register_local_model_commands(reg, local_engines);
  register_local_ai_commands(reg, local_engines);
  register_overlay_commands(reg);
  // The last use of local_engines, hence the move: the pointer may be empty afterwards. A group
  // that needs the engines goes above this line, or takes over the move.
  register_media_commands(reg, std::move(local_engines));
  register_recording_export_commands(reg);
  register_recording_library_commands(reg);
  register_screen_recording_commands(reg);
}

}  // namespace parlevo::commands
