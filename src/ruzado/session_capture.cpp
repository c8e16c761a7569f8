/*
 * Brings a session's audio capture back after its chunks end, and fits the results of a later
 * audio stream to the session's timeline. The restart stops the old capture, waits, starts a new
 * one and puts it in the caller's slot, reporting each step through the emitter. The result fix-up
 * is separate: it edits one message in place and touches no capture state.
 */
#include "ruzado/session_capture.h"

#include <cmath>
#include <string>
#include <thread>

#include "core/text.h"
#include "ruzado/session_inbox.h"

namespace parlevo::ruzado::client {
namespace {

std::string name_of(InputSourceKind k) { return std::string(state::display_name(k)); }

bool default_input_exists(const SessionEnv& env) { return env.has_default_input ? env.has_default_input() : false; }

core::Error<SessionError> audio_init(std::string text) {
  return core::err(SessionError::make(SessionError::Kind::AudioInit, std::move(text)));
}

}  // namespace

// The source and the attempt count belong to the caller and are changed in place, so the limit
// holds across calls. A successful restart does not reset the count here.
SessionStatus restart_audio_capture_after_close(const SessionEnv& env, const Emitter& em, CaptureSlot& slot,
                                                InputSourceKind& current_source, std::uint8_t& restart_attempts,
                                                const audio::AudioCaptureConfig& config) {
  slot.stop();
  const std::string max = std::to_string(kMaxCaptureRestarts);
  // With a limit of 3, three calls may restart the same source; the next finds the count at 3 and
  // switches to the microphone with a fresh count. If the microphone was already in use, or there
  // is no default input, the call ends in an error instead.
  if (restart_attempts >= kMaxCaptureRestarts) {
    if (current_source != InputSourceKind::Microphone && default_input_exists(env)) {
      emit_log(em, "warn", "audio",
               "Audio source stopped repeatedly after " + max + " restart attempt(s); falling back to microphone.");
      current_source = InputSourceKind::Microphone;
      restart_attempts = 0;
    } else {
      return audio_init("Audio source stopped repeatedly after " + max +
                        " restart attempt(s). Choose another input source or restart the app.");
    }
  }
  if (restart_attempts < 255) ++restart_attempts;
  emit_log(
      em, "warn", "audio",
      "Audio source closed unexpectedly; restarting capture (" + std::to_string(restart_attempts) + "/" + max + ")");
  std::this_thread::sleep_for(env.timings.restart_wait);

  auto started = env.start_capture(current_source, config);
  if (!started) {
    if (current_source == InputSourceKind::Microphone || !default_input_exists(env)) {
      return audio_init("Failed to restart audio capture: " + started.error().display());
    }
    emit_log(em, "warn", "audio",
             "Failed to restart " + name_of(current_source) + ": " + started.error().display() +
                 "; falling back to microphone.");
    current_source = InputSourceKind::Microphone;
    // This fall-back leaves the count at 0, because the increment has already run; the one above
    // goes on to the increment and leaves 1.
    restart_attempts = 0;
    started = env.start_capture(current_source, config);
    if (!started) return audio_init("Failed to restart audio capture: " + started.error().display());
  }
  Capture capture = std::move(started).value();
  // Degradation is reported before the move into the slot, which gives the local capture away.
  emit_capture_degradation(em, capture.degradation);
  slot.put(std::move(capture));
  emit_log(em, "info", "audio", "Audio capture restarted with source=" + name_of(current_source));
  return core::Unit{};
}

void apply_stream_generation_offsets(protocol::TranscriptMessage& message, std::uint32_t generation, double offset_ms) {
  // Nothing marks a message as shifted, so a second call would add the offset again; only the
  // prefixes below withstand repetition.
  if (message.stream_generation) return;
  if (offset_ms > 0) {
    auto shift = [&](std::optional<double>& v) {
      if (v && std::isfinite(*v)) *v += offset_ms;
    };
    for (auto& token : message.tokens) {
      shift(token.start_ms);
      shift(token.end_ms);
    }
    if (message.final_audio_proc_ms) *message.final_audio_proc_ms += offset_ms;
    if (message.total_audio_proc_ms) *message.total_audio_proc_ms += offset_ms;
  }
  if (generation > 1) {
    const std::string prefix = "s" + std::to_string(generation) + "_";
    auto mark = [&](std::optional<std::string>& v) {
      if (!v) return;
      const std::string_view trimmed = core::text::trim(*v);
      // For generation 2, a speaker " 1 " becomes "s2_1", while blank labels and those already
      // starting with "s2_" stay as they are. Generations 0 and 1 get no prefix.
      if (trimmed.empty() || trimmed.substr(0, prefix.size()) == prefix) return;
      v = prefix + std::string(trimmed);
    };
    for (auto& token : message.tokens) {
      mark(token.speaker);
      mark(token.segment_id);
    }
  }
}

}  // namespace parlevo::ruzado::client
