#include "commands/audio.h"

#include <nlohmann/json.hpp>

#include "audio/devices.h"
#include "audio/gate.h"
#include "audio/system_audio.h"
#include "commands/registry.h"
#include "platform/linux/desktop/open_tool.h"

namespace parlevo::commands {

namespace {

nlohmann::json device_json(const audio::AudioDeviceInfo& d) {
  return {{"deviceId", d.device_id}, {"label", d.label}, {"isDefault", d.is_default}};
}

}  // namespace

nlohmann::json list_audio_devices() {
  auto list = audio::list_audio_devices(*audio::default_host());
  nlohmann::json in = nlohmann::json::array(), out = nlohmann::json::array();
  for (const auto& d : list.input_devices) in.push_back(device_json(d));
  for (const auto& d : list.output_devices) out.push_back(device_json(d));
  return {{"inputDevices", in}, {"outputDevices", out}};
}

nlohmann::json get_input_source_statuses() {
  auto s = audio::input_source_statuses(*audio::default_host());
  return {{"microphoneAvailable", s.microphone_available},
          {"systemAudioSupported", s.system_audio_supported},
          {"systemAudioPermissionGranted", s.system_audio_permission_granted},
          {"systemAudioMessage", s.system_audio_message},
          {"systemAudioPermissionKind", s.system_audio_permission_kind}};
}

void register_audio_commands(Registry& reg) {
  reg.bind("list_audio_devices", list_audio_devices);
  reg.bind("get_input_source_statuses", get_input_source_statuses);
  reg.bind("open_microphone_privacy_settings", platform::desktop::open_tool::open_sound_settings);
  reg.bind("request_system_audio_access", audio::system_audio::capture_permission_granted);
  reg.bind("set_tts_capture_gate", [](bool active, std::uint64_t gate_id, std::optional<bool> in_process) {
    audio::set_tts_capture_gate(active, gate_id, in_process.value_or(false));
  });
}

}  // namespace parlevo::commands
