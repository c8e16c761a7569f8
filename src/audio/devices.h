// What the device pickers and the input-source panel show.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "audio/device_host.h"

namespace parlevo::audio {

struct AudioDeviceInfo {
  std::string device_id;  // the device's name, which the microphone capture matches
  std::string label;      // the same name
  bool is_default = false;
};

struct AudioDeviceList {
  std::vector<AudioDeviceInfo> input_devices;
  std::vector<AudioDeviceInfo> output_devices;
};

struct InputSourceStatus {
  bool microphone_available = false;
  // The sound server (PipeWire or PulseAudio) answers; without it no source can run.
  bool sound_server_running = true;
  bool system_audio_supported = true;
  bool system_audio_permission_granted = false;
  std::string system_audio_message;
  std::string system_audio_permission_kind;
};

AudioDeviceList list_audio_devices(DeviceHost& host);
// Whether the layer's sound server answers (its device list can be read).
bool sound_server_answers(DeviceHost& host);
InputSourceStatus input_source_statuses(DeviceHost& host);

// {inputDevices: [...], outputDevices: [...]}, each {deviceId, label, isDefault}.
void to_json(nlohmann::json& j, const AudioDeviceList& list);
// {microphoneAvailable, systemAudioSupported, systemAudioPermissionGranted,
//  systemAudioMessage, systemAudioPermissionKind, soundServerRunning}.
void to_json(nlohmann::json& j, const InputSourceStatus& status);

}  // namespace parlevo::audio
