// The events a running session sends to the windows, with their fixed key
// orders. Every emitter swallows a failure to deliver: a session never stops
// because a window did not take an event.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/source.h"
#include "recording/wav_recorder.h"
#include "ruzado/protocol.h"
#include "ruzado/session_error.h"

namespace parlevo::core {
class Clock;
class EventSink;
}  // namespace parlevo::core

namespace parlevo::ruzado::client {

inline constexpr const char* kConnectionStatusEvent = "connection-status";
inline constexpr const char* kWsLogEvent = "ws-log";
inline constexpr const char* kTranscriptResponseEvent = "transcript-response";
inline constexpr const char* kSessionStateEvent = "session-state";
inline constexpr const char* kActiveSessionsConflictEvent = "active-sessions-conflict";
inline constexpr const char* kAudioLevelEvent = "audio-level";
inline constexpr const char* kAudioSilenceEvent = "audio-silence";
inline constexpr const char* kAudioCaptureDegradedEvent = "audio-capture-degraded";

// Where a session's events go and which clock stamps them.
struct Emitter {
  core::EventSink* sink = nullptr;
  const core::Clock* clock = nullptr;  // null: the system clock
  // Asked whether the sound server answers when capture failed; null: the platform's.
  audio::DeviceHost* audio_host = nullptr;
};

// A payload already written as compact JSON text.
void emit_text(const Emitter& em, std::string_view name, std::string payload_json);

// {"status", "detail"}; an absent detail is null.
void emit_status(const Emitter& em, std::string_view status, const std::optional<std::string>& detail = std::nullopt);
// {"status": "error", "detail", "code"}: the failure's detail with the own
// key masked, and the code the windows choose their text by (SessionError::
// code; an audio failure while the sound server does not answer is
// "sound_server_unavailable"; any other failure of the local engines is
// "local_engine_failed").
enum class FailedEngine { Cloud, Local };
void emit_error_status(const Emitter& em, const SessionError& error, const std::optional<std::string>& api_key,
                       FailedEngine engine = FailedEngine::Cloud);
// {"tsMs", "level", "category", "message"}.
void emit_log(const Emitter& em, std::string_view level, std::string_view category, std::string_view message);
// The same four keys in sorted order, as the start command writes them.
void emit_start_log(const Emitter& em, std::string_view level, std::string_view category, std::string_view message);

// The transcript-response payload of one result: final tokens that hold only
// an end marker are dropped (and mark the endpoint), every other token's text
// loses its end markers and takes its display form.
nlohmann::ordered_json transcript_response_payload(const protocol::TranscriptMessage& message);
void emit_transcript_response(const Emitter& em, const protocol::TranscriptMessage& message);

nlohmann::ordered_json session_state_payload(const protocol::SessionStateMessage& message);
void emit_session_state_message(const Emitter& em, const protocol::SessionStateMessage& message);
// A session state of the local engines: the other values null.
void emit_session_state(const Emitter& em, std::string_view state, const std::optional<std::string>& request_id,
                        std::optional<std::uint64_t> active_ms, std::optional<std::uint64_t> accepted_audio_ms,
                        std::optional<std::uint64_t> billable_seconds);

// {"sessions": [nine keys each]}.
nlohmann::ordered_json conflict_payload(const std::vector<protocol::ActiveSessionSummary>& sessions);
void emit_active_sessions_conflict(const Emitter& em, const std::vector<protocol::ActiveSessionSummary>& sessions);

// A warning line and "audio-capture-degraded" when only one side of both started.
void emit_capture_degradation(const Emitter& em, const std::optional<audio::AudioCaptureDegradation>& degradation);

// Empties the slot; a recorder that was there is finalized and its file
// announced (or a warning logged). An empty slot does nothing.
void finalize_audio_recorder(const Emitter& em, std::optional<recording::WavSessionRecorder>& slot);

}  // namespace parlevo::ruzado::client
