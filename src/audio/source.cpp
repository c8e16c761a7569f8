/*
 * Starts the requested capture and wraps it, with the channel its chunks arrive on, in one handle.
 * System chunks pass through the TTS capture gate before anyone reads them; microphone chunks do
 * not. When both are asked for, the two receivers go to the mixer thread and the handle reads the
 * mixer's output instead. If only one of the two starts, the handle carries that one along with a
 * record of why the other is absent.
 */
#include "audio/source.h"

#include "audio/gate.h"
#include "audio/mixer.h"
#include "core/diag.h"

namespace parlevo::audio {

// The factories fill only the members that belong to their kind; stop() relies on the others being
// empty.
ActiveAudioSource ActiveAudioSource::microphone(microphone::MicrophoneCapture mic) {
  ActiveAudioSource s(Kind::Microphone);
  s.mic_.emplace(std::move(mic));
  return s;
}

ActiveAudioSource ActiveAudioSource::system_audio(system_audio::SystemAudioCapture sys) {
  ActiveAudioSource s(Kind::SystemAudio);
  s.sys_.emplace(std::move(sys));
  return s;
}

// `mixer_stop` must be the very flag the mixer thread was started with, since raising it here is
// how stop() reaches that thread.
ActiveAudioSource ActiveAudioSource::both(std::shared_ptr<std::atomic<bool>> mixer_stop,
                                          microphone::MicrophoneCapture mic, system_audio::SystemAudioCapture sys) {
  ActiveAudioSource s(Kind::Both);
  s.mixer_stop_ = std::move(mixer_stop);
  s.mic_.emplace(std::move(mic));
  s.sys_.emplace(std::move(sys));
  return s;
}

void ActiveAudioSource::stop() {
  // Null unless both sources are mixed. The mixer is told to end before its two inputs are
  // stopped.
  if (mixer_stop_) mixer_stop_->store(true);
  if (mic_) mic_->stop();
  if (sys_) sys_->stop();
}

core::Result<AudioStreamHandle, AudioError> start_audio_source(state::InputSourceKind kind, AudioCaptureConfig config,
                                                               DeviceHost& host) {
  using state::InputSourceKind;
  if (kind == InputSourceKind::Microphone) {
    // A failed start returns its error from this function at once; there is nothing to fall back
    // to with a single source.
    auto m = PARLEVO_TRY(microphone::start_microphone_capture(config, host));
    return AudioStreamHandle{ActiveAudioSource::microphone(std::move(m.capture)), std::nullopt, std::move(m.receiver)};
  }
  if (kind == InputSourceKind::SystemAudio) {
    auto sys = PARLEVO_TRY(system_audio::SystemAudioCapture::start(config));
    auto& [capture, rx] = sys;
    return AudioStreamHandle{ActiveAudioSource::system_audio(std::move(capture)), std::nullopt,
                             apply_tts_capture_gate(std::move(rx))};
  }

  // Both: always try the microphone first, then the system sound.
  auto mic = microphone::start_microphone_capture(config, host);
  // Started even when the microphone has failed, because either source alone is still a usable
  // result below.
  auto sys = system_audio::SystemAudioCapture::start(config);
  if (mic && sys) {
    auto& m = *mic;
    auto& [capture, rx] = *sys;
    // Gated before mixing, so the gate acts on the system sound alone and the microphone part of
    // the mix is untouched.
    ChunkReceiver gated = apply_tts_capture_gate(std::move(rx));
    auto mixer_stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, mixed] = chunk_channel();
    // The mixer takes over both inputs and the only sender, so the handle's receiver closes once
    // the mixer ends.
    start_combined_audio_capture(mixer_stop, std::move(gated), std::move(m.receiver), std::move(tx));
    return AudioStreamHandle{ActiveAudioSource::both(mixer_stop, std::move(m.capture), std::move(capture)),
                             std::nullopt, std::move(mixed)};
  }
  if (mic) {
    const std::string reason = sys.error().display();
    core::diag::eprintln("Combined audio fallback: system audio unavailable, using microphone only: " + reason);
    auto& m = *mic;
    return AudioStreamHandle{ActiveAudioSource::microphone(std::move(m.capture)),
                             AudioCaptureDegradation{reason, InputSourceKind::Both, InputSourceKind::Microphone},
                             std::move(m.receiver)};
  }
  if (sys) {
    const std::string reason = mic.error().display();
    core::diag::eprintln("Combined audio fallback: microphone unavailable, using system audio only: " + reason);
    auto& [capture, rx] = *sys;
    return AudioStreamHandle{ActiveAudioSource::system_audio(std::move(capture)),
                             AudioCaptureDegradation{reason, InputSourceKind::Both, InputSourceKind::SystemAudio},
                             apply_tts_capture_gate(std::move(rx))};
  }
  // Reached only when neither source started; both reasons go into the one message.
  return core::err(AudioError::unavailable("Microphone failed: " + mic.error().display() +
                                           "; system audio failed: " + sys.error().display()));
}

}  // namespace parlevo::audio
