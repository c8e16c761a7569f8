// System-sound capture through the helper program installed beside the
// executable: raw PCM on its standard output becomes chunks; marker lines on
// its standard error report capture start and self-exclusion.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "audio/chunks.h"
#include "core/result.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::audio::system_audio {

inline constexpr const char* kHelperName = "parlevo-system-audio-capture";
inline constexpr const char* kKindSystemAudio = "system_audio_recording";
inline constexpr const char* kKindScreenRecording = "screen_recording";
inline constexpr const char* kPermissionEvent = "audio-capture-permission";

class HelperProcess;

class SystemAudioCapture {
 public:
  // Starts the helper; `config.device` is ignored. Blocking.
  static core::Result<std::pair<SystemAudioCapture, ChunkReceiver>, AudioError> start(const AudioCaptureConfig& config);

  // Raises the stop flag, clears self-exclusion, reports the end of any
  // permission wait and ends the helper (killed and reaped).
  void stop();

  // The helper's process id while it runs, else 0.
  int pid() const;

 private:
  SystemAudioCapture(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<HelperProcess> child)
      : stop_(std::move(stop)), child_(std::move(child)) {}
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<HelperProcess> child_;
};

// Whether system sound capture is permitted here; no permission gate exists on
// this platform, so it always is.
bool capture_permission_granted();
// The permission kind the windows are told about.
std::string_view capture_permission_kind();

// The helper beside the running executable, or the test override.
std::filesystem::path helper_path();
void set_helper_path_for_tests(std::optional<std::filesystem::path> path);

// Where permission events go; set once by the shell's setup. Until then no
// permission event is sent.
void set_event_sink(core::EventSink* sink);
void set_event_sink_for_tests(core::EventSink* sink);
void emit_capture_permission(bool waiting, std::string_view kind);

}  // namespace parlevo::audio::system_audio
