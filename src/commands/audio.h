// Bodies of the device, input-source, permission and capture-gate commands.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace parlevo::commands {

class Registry;
void register_audio_commands(Registry& reg);

// {inputDevices: [...], outputDevices: [...]}, each {deviceId, label, isDefault}.
nlohmann::json list_audio_devices();
// {microphoneAvailable, systemAudioSupported, systemAudioPermissionGranted,
//  systemAudioMessage, systemAudioPermissionKind}.
nlohmann::json get_input_source_statuses();
// Opens the desktop's sound settings; false when there is none to open.
bool open_microphone_privacy_settings();
// System sound needs no permission here: answers at once.
bool request_system_audio_access();
void set_tts_capture_gate(bool active, std::uint64_t gate_id, std::optional<bool> in_process);

}  // namespace parlevo::commands
