#include "commands/audio.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "audio/gate.h"
#include "audio/system_audio.h"
#include "commands/registry.h"

extern char** environ;

namespace parlevo::commands {

namespace {

nlohmann::json device_json(const audio::AudioDeviceInfo& d) {
  return {{"deviceId", d.device_id}, {"label", d.label}, {"isDefault", d.is_default}};
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Starts `argv` without waiting; a thread reaps it when it ends.
bool launch_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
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

bool open_microphone_privacy_settings() {
  // The sound settings of the common desktops, in order of preference.
  static const std::vector<std::vector<std::string>> kCandidates = {
      {"gnome-control-center", "sound"},
      {"kcmshell6", "kcm_pulseaudio"},
      {"kcmshell5", "kcm_pulseaudio"},
      {"pavucontrol"},
  };
  for (const auto& argv : kCandidates) {
    if (on_path(argv[0])) return launch_detached(argv);
  }
  return false;
}

bool request_system_audio_access() { return audio::system_audio::capture_permission_granted(); }

void set_tts_capture_gate(bool active, std::uint64_t gate_id, std::optional<bool> in_process) {
  audio::set_tts_capture_gate(active, gate_id, in_process.value_or(false));
}

void register_audio_commands(Registry& reg) {
  reg.bind("list_audio_devices", [](CommandContext&, const nlohmann::json&) -> Reply { return list_audio_devices(); });
  reg.bind("get_input_source_statuses",
           [](CommandContext&, const nlohmann::json&) -> Reply { return get_input_source_statuses(); });
  reg.bind("open_microphone_privacy_settings",
           [](CommandContext&, const nlohmann::json&) -> Reply { return nlohmann::json(open_microphone_privacy_settings()); });
  reg.bind("request_system_audio_access",
           [](CommandContext&, const nlohmann::json&) -> Reply { return nlohmann::json(request_system_audio_access()); });
  reg.bind("set_tts_capture_gate", [](CommandContext&, const nlohmann::json& a) -> Reply {
    std::optional<bool> in_process;
    if (a.contains("inProcess") && a["inProcess"].is_boolean()) in_process = a["inProcess"].get<bool>();
    set_tts_capture_gate(a["active"].get<bool>(), a["gateId"].get<std::uint64_t>(), in_process);
    return Reply();
  });
}

}  // namespace parlevo::commands
