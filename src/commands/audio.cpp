/*
 * Binds the device, permission and capture-gate commands. The two device queries share one host,
 * taken from the local engines once at registration and kept alive by the lambdas that hold it.
 */
#include "commands/audio.h"

#include "audio/devices.h"
#include "audio/gate.h"
#include "audio/system_audio.h"
#include "commands/registry.h"
#include "platform/linux/desktop/open_tool.h"
#include "ruzado/local_session.h"

namespace parlevo::commands {

void register_audio_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  // The pointer may be null, when there are no engines to take a host from.
  const std::shared_ptr<audio::DeviceHost> host = ruzado::client::engines_audio_host(local_engines.get());
  reg.bind("list_audio_devices", [host] { return audio::list_audio_devices(*host); });
  reg.bind("get_input_source_statuses", [host] { return audio::input_source_statuses(*host); });
  reg.bind("open_microphone_privacy_settings", platform::desktop::open_tool::open_sound_settings);
  reg.bind("request_system_audio_access", audio::system_audio::capture_permission_granted);
  reg.bind("set_tts_capture_gate", [](bool active, std::uint64_t gate_id, std::optional<bool> in_process) {
    // A call that leaves in_process out counts as false.
    audio::set_tts_capture_gate(active, gate_id, in_process.value_or(false));
  });
}

}  // namespace parlevo::commands
