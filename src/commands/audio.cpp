#include "commands/audio.h"

#include "audio/devices.h"
#include "audio/gate.h"
#include "audio/system_audio.h"
#include "commands/registry.h"
#include "platform/linux/desktop/open_tool.h"

namespace parlevo::commands {

void register_audio_commands(Registry& reg) {
  reg.bind("list_audio_devices", [] { return audio::list_audio_devices(*audio::default_host()); });
  reg.bind("get_input_source_statuses", [] { return audio::input_source_statuses(*audio::default_host()); });
  reg.bind("open_microphone_privacy_settings", platform::desktop::open_tool::open_sound_settings);
  reg.bind("request_system_audio_access", audio::system_audio::capture_permission_granted);
  reg.bind("set_tts_capture_gate", [](bool active, std::uint64_t gate_id, std::optional<bool> in_process) {
    audio::set_tts_capture_gate(active, gate_id, in_process.value_or(false));
  });
}

}  // namespace parlevo::commands
