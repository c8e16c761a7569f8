// The device, input-source, permission and capture-gate commands, and the
// answers of the device and status commands.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace parlevo::commands {

class Registry;
void register_audio_commands(Registry& reg);

// {inputDevices: [...], outputDevices: [...]}, each {deviceId, label, isDefault}.
nlohmann::json list_audio_devices();
// {microphoneAvailable, systemAudioSupported, systemAudioPermissionGranted,
//  systemAudioMessage, systemAudioPermissionKind}.
nlohmann::json get_input_source_statuses();

}  // namespace parlevo::commands
