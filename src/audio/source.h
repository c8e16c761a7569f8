// The one entry point for live audio: start the microphone, the system sound
// or both (mixed), and read fixed PCM chunks from the handle's receiver until
// it closes. Always call `source.stop()` before releasing a handle.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/chunks.h"
#include "audio/microphone.h"
#include "audio/system_audio.h"
#include "core/result.h"
#include "state/types.h"

namespace parlevo::audio {

class ActiveAudioSource {
 public:
  enum class Kind { Microphone, SystemAudio, Both };

  static ActiveAudioSource microphone(microphone::MicrophoneCapture mic);
  static ActiveAudioSource system_audio(system_audio::SystemAudioCapture sys);
  static ActiveAudioSource both(std::shared_ptr<std::atomic<bool>> mixer_stop, microphone::MicrophoneCapture mic,
                                system_audio::SystemAudioCapture sys);

  Kind kind() const { return kind_; }
  // Stops delivery and ends the helper process where there is one. Harmless
  // when the channel already closed, and when called twice.
  void stop();

 private:
  explicit ActiveAudioSource(Kind k) : kind_(k) {}
  Kind kind_;
  std::shared_ptr<std::atomic<bool>> mixer_stop_;
  std::optional<microphone::MicrophoneCapture> mic_;
  std::optional<system_audio::SystemAudioCapture> sys_;
};

// Set only when both sources were asked for and exactly one started.
struct AudioCaptureDegradation {
  std::string reason;
  state::InputSourceKind requested = state::InputSourceKind::Both;
  state::InputSourceKind effective = state::InputSourceKind::Microphone;
};

struct AudioStreamHandle {
  ActiveAudioSource source;
  std::optional<AudioCaptureDegradation> degradation;
  ChunkReceiver receiver;
};

// Blocking; run it on a session or worker thread. The microphone is opened on `host`.
core::Result<AudioStreamHandle, AudioError> start_audio_source(state::InputSourceKind kind, AudioCaptureConfig config,
                                                               DeviceHost& host);

}  // namespace parlevo::audio
