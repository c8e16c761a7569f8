/*
 * Builds the device lists and the input-source status from a DeviceHost and turns both into JSON.
 * Listing asks for the default names first, then filters the host's devices once per direction;
 * the status starts from whether the device list can be read at all. Host failures are not passed
 * on as errors but show up as empty lists or false flags.
 */
#include "audio/devices.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "audio/system_audio.h"

namespace parlevo::audio {

namespace {

std::vector<AudioDeviceInfo> of_direction(const std::vector<DeviceRef>& all, bool input,
                                          const std::optional<std::string>& default_name) {
  std::vector<AudioDeviceInfo> out;
  for (const auto& d : all) {
    // A device without a readable name is left out, since the name serves as both id and label;
    // one that is input and output lands in both lists.
    if ((input ? !d.input : !d.output) || !d.name) continue;
    // The default is matched by name, so no entry is marked when the host has no default or cannot
    // name it.
    out.push_back({*d.name, *d.name, default_name && *default_name == *d.name});
  }
  return out;
}

nlohmann::json device_json(const AudioDeviceInfo& d) {
  return {{"deviceId", d.device_id}, {"label", d.label}, {"isDefault", d.is_default}};
}

}  // namespace

AudioDeviceList list_audio_devices(DeviceHost& host) {
  std::optional<std::string> default_in, default_out;
  if (auto d = host.default_input()) default_in = d->name;
  if (auto d = host.default_output()) default_out = d->name;
  AudioDeviceList list;
  auto inputs = host.devices();
  if (inputs) list.input_devices = of_direction(*inputs, true, default_in);
  // The list is read again for this direction, so a failed read empties one direction and leaves
  // the other as it is.
  auto outputs = host.devices();
  if (outputs) list.output_devices = of_direction(*outputs, false, default_out);
  return list;
}

bool sound_server_answers(DeviceHost& host) { return host.devices().ok(); }

InputSourceStatus input_source_statuses(DeviceHost& host) {
  InputSourceStatus s;
  s.sound_server_running = sound_server_answers(host);
  // When the server does not answer, default_input() is not called and the microphone counts as
  // unavailable.
  s.microphone_available = s.sound_server_running && host.default_input().has_value();
  s.system_audio_supported = true;
  s.system_audio_permission_granted = system_audio::capture_permission_granted();
  // A stopped server takes precedence over a missing permission in the message; the permission
  // flag still reports its own value.
  if (!s.sound_server_running) {
    s.system_audio_message = "The sound server is not running: no system audio can be captured.";
  } else {
    s.system_audio_message = s.system_audio_permission_granted
                                 ? "System audio capture is available. 'Both' mode mixes microphone + system audio."
                                 : "Missing Screen Recording permission for system audio capture.";
  }
  s.system_audio_permission_kind = std::string(system_audio::capture_permission_kind());
  return s;
}

void to_json(nlohmann::json& j, const AudioDeviceList& list) {
  // Starting from array() makes an empty list serialize as [] and not as null.
  nlohmann::json in = nlohmann::json::array(), out = nlohmann::json::array();
  for (const auto& d : list.input_devices) in.push_back(device_json(d));
  for (const auto& d : list.output_devices) out.push_back(device_json(d));
  j = {{"inputDevices", in}, {"outputDevices", out}};
}

void to_json(nlohmann::json& j, const InputSourceStatus& s) {
  j = {{"microphoneAvailable", s.microphone_available},
       {"systemAudioSupported", s.system_audio_supported},
       {"systemAudioPermissionGranted", s.system_audio_permission_granted},
       {"systemAudioMessage", s.system_audio_message},
       {"systemAudioPermissionKind", s.system_audio_permission_kind},
       {"soundServerRunning", s.sound_server_running}};
}

}  // namespace parlevo::audio
