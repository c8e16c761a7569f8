// Keeping a session's audio usable when it changes under it: restarting a
// capture whose chunks stopped, with a fall-back to the microphone, and marking
// the results of a later audio stream of the same connection.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/chunks.h"
#include "ruzado/client.h"
#include "ruzado/protocol.h"
#include "ruzado/session_events.h"

namespace parlevo::ruzado::client {

class CaptureSlot;

inline constexpr std::uint8_t kMaxCaptureRestarts = 3;

// Called when the running capture's chunks ended. Starts capture again (after a
// short wait), falling back to the microphone when the chosen source keeps
// failing. An AudioInit error when no capture could be started.
SessionStatus restart_audio_capture_after_close(const SessionEnv& env, const Emitter& em, CaptureSlot& slot,
                                                InputSourceKind& current_source, std::uint8_t& restart_attempts,
                                                const audio::AudioCaptureConfig& config);

// Shifts a result of stream `generation` by `offset_ms` and gives its speakers
// and segments the generation's prefix; a result that names its own stream
// generation is left as it is.
void apply_stream_generation_offsets(protocol::TranscriptMessage& message, std::uint32_t generation, double offset_ms);

}  // namespace parlevo::ruzado::client
