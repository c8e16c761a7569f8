/*
 * Turns session state, failures, logs, transcripts and recorder results into JSON events and hands
 * them to the sink of the caller's Emitter. The usual path is to fill an ordered object key by key
 * and pass it to send; the larger payloads are built by functions of their own, so they can be had
 * without sending. The JSON type keeps insertion order, so the order of the assignments is the key
 * order the windows receive, and moving a line changes the output. Without a sink an event is
 * dropped without an error. No state is kept between calls.
 */
#include "ruzado/session_events.h"

#include <nlohmann/json.hpp>

#include "audio/devices.h"
#include "core/clock.h"
#include "core/events.h"
#include "ruzado/caption_text.h"
#include "ruzado/client.h"
#include "ruzado/token_event.h"

namespace parlevo::ruzado::client {
namespace {

using ojson = nlohmann::ordered_json;

// Writes an absent value as null instead of leaving the key out, so a payload keeps the same set
// of keys whatever the message carried.
template <typename T>
ojson or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

void send(const Emitter& em, std::string_view name, const ojson& payload) {
  if (em.sink) em.sink->emit_ordered(name, payload);
}

std::uint64_t now_ms(const Emitter& em) { return em.clock ? epoch_ms(*em.clock) : epoch_ms(); }

}  // namespace

// Bypasses the ordered object: the text goes to the sink as it is, so the caller answers for valid
// JSON and for escaping.
void emit_text(const Emitter& em, std::string_view name, std::string payload_json) {
  if (em.sink) em.sink->emit_text(name, std::move(payload_json));
}

void emit_status(const Emitter& em, std::string_view status, const std::optional<std::string>& detail) {
  ojson o = ojson::object();
  o["status"] = std::string(status);
  o["detail"] = or_null(detail);
  send(em, kConnectionStatusEvent, o);
}

// The kind is tested before the engine, so an audio failure of a local session gets an audio code
// and not "local_engine_failed". The sound server is asked for audio failures alone; if it
// answers, the error's own code stands.
void emit_error_status(const Emitter& em, const SessionError& error, const std::optional<std::string>& api_key,
                       FailedEngine engine) {
  std::string code;
  if (error.kind == SessionError::Kind::AudioInit) {
    audio::DeviceHost& host = em.audio_host ? *em.audio_host : *audio::default_host();
    code = audio::sound_server_answers(host) ? error.code() : "sound_server_unavailable";
  } else {
    code = engine == FailedEngine::Local ? "local_engine_failed" : error.code();
  }
  ojson o = ojson::object();
  o["status"] = "error";
  // Masking covers the detail text; the code is sent as it was chosen above.
  o["detail"] = sanitize_message(error.detail(), api_key);
  o["code"] = std::move(code);
  send(em, kConnectionStatusEvent, o);
}

void emit_log(const Emitter& em, std::string_view level, std::string_view category, std::string_view message) {
  ojson o = ojson::object();
  o["tsMs"] = now_ms(em);
  o["level"] = std::string(level);
  o["category"] = std::string(category);
  o["message"] = std::string(message);
  send(em, kWsLogEvent, o);
}

void emit_start_log(const Emitter& em, std::string_view level, std::string_view category, std::string_view message) {
  ojson o = ojson::object();
  o["category"] = std::string(category);
  o["level"] = std::string(level);
  o["message"] = std::string(message);
  o["tsMs"] = now_ms(em);
  send(em, kWsLogEvent, o);
}

// Works in two passes, one to find an end marker and one to build the events. Final tokens "Hel",
// "lo" and a marker give two events, with is_endpoint set on "lo" and "endpoint" true. A message
// with nothing but a final marker gives an empty "tokens" array and still reports "endpoint" true.
ojson transcript_response_payload(const protocol::TranscriptMessage& message) {
  const std::optional<std::string> source_language = message.source_language;
  bool marker_seen = false;
  for (const auto& token : message.tokens) {
    // This test has to match the one that skips tokens below; if they differed, a marker could be
    // dropped without marking the endpoint. A marker in a token that is not final does not count
    // here, and that token stays in the list.
    if (token.is_final && is_end_marker_token(token.text)) marker_seen = true;
  }
  std::vector<TranscriptTokenEvent> events;
  events.reserve(message.tokens.size());
  for (const auto& token : message.tokens) {
    if (token.is_final && is_end_marker_token(token.text)) continue;
    TranscriptTokenEvent e = TranscriptTokenEvent::from_token(token, source_language);
    // Replaces the text that from_token set. Markers are stripped first, so the display form is
    // made from text without them.
    e.text = normalize_transcript_display_text(strip_end_markers(token.text));
    events.push_back(std::move(e));
  }
  const bool endpoint = marker_seen || message.endpoint;
  // The empty check is needed because back() on an empty vector is undefined. The flag goes on the
  // last token kept, as the marker token itself is gone.
  if (endpoint && !events.empty()) events.back().is_endpoint = true;

  ojson tokens = ojson::array();
  for (const auto& e : events) tokens.push_back(e.to_json());
  ojson o = ojson::object();
  o["tokens"] = std::move(tokens);
  o["sourceLanguage"] = or_null(source_language);
  o["finished"] = message.finished;
  o["endpoint"] = endpoint;
  o["finalProcTimeMs"] = or_null(message.final_proc_time_ms);
  o["totalProcTimeMs"] = or_null(message.total_proc_time_ms);
  o["finalAudioProcMs"] = or_null(message.final_audio_proc_ms);
  o["totalAudioProcMs"] = or_null(message.total_audio_proc_ms);
  return o;
}

void emit_transcript_response(const Emitter& em, const protocol::TranscriptMessage& message) {
  send(em, kTranscriptResponseEvent, transcript_response_payload(message));
}

ojson session_state_payload(const protocol::SessionStateMessage& m) {
  ojson o = ojson::object();
  o["state"] = m.state;
  o["requestId"] = or_null(m.request_id);
  o["reason"] = or_null(m.reason);
  o["activeMs"] = or_null(m.active_ms);
  o["acceptedAudioMs"] = or_null(m.accepted_audio_ms);
  o["audioOffsetMs"] = or_null(m.audio_offset_ms);
  o["billableSeconds"] = or_null(m.billable_seconds);
  o["streamGeneration"] = or_null(m.stream_generation);
  o["idempotent"] = or_null(m.idempotent);
  return o;
}

void emit_session_state_message(const Emitter& em, const protocol::SessionStateMessage& message) {
  send(em, kSessionStateEvent, session_state_payload(message));
}

// Fills a service message and sends it through the same builder, so a local state has the same
// nine keys as one from the service. Fields not set here keep their defaults.
void emit_session_state(const Emitter& em, std::string_view state, const std::optional<std::string>& request_id,
                        std::optional<std::uint64_t> active_ms, std::optional<std::uint64_t> accepted_audio_ms,
                        std::optional<std::uint64_t> billable_seconds) {
  protocol::SessionStateMessage m;
  m.state = std::string(state);
  m.request_id = request_id;
  m.active_ms = active_ms;
  m.accepted_audio_ms = accepted_audio_ms;
  m.billable_seconds = billable_seconds;
  emit_session_state_message(em, m);
}

ojson conflict_payload(const std::vector<protocol::ActiveSessionSummary>& sessions) {
  // Starts as an array so that no sessions gives [] and not null.
  ojson list = ojson::array();
  for (const auto& s : sessions) {
    ojson o = ojson::object();
    o["sessionId"] = s.session_id;
    o["clientApp"] = or_null(s.client_app);
    o["mode"] = or_null(s.mode);
    o["source"] = or_null(s.source);
    o["startedAtMs"] = or_null(s.started_at_ms);
    o["ipAddress"] = or_null(s.ip_address);
    o["userAgent"] = or_null(s.user_agent);
    o["organizationId"] = or_null(s.organization_id);
    o["organizationName"] = or_null(s.organization_name);
    list.push_back(std::move(o));
  }
  ojson o = ojson::object();
  o["sessions"] = std::move(list);
  return o;
}

void emit_active_sessions_conflict(const Emitter& em, const std::vector<protocol::ActiveSessionSummary>& sessions) {
  send(em, kActiveSessionsConflictEvent, conflict_payload(sessions));
}

// The log line comes first and uses display names; the event after it carries the wire names.
// Without a degradation neither is sent.
void emit_capture_degradation(const Emitter& em, const std::optional<audio::AudioCaptureDegradation>& degradation) {
  if (!degradation) return;
  const auto& d = *degradation;
  emit_log(em, "warn", "audio",
           std::string(state::display_name(d.requested)) + " requested but only " +
               std::string(state::display_name(d.effective)) + " could start: " + d.reason);
  ojson o = ojson::object();
  o["requested"] = std::string(state::wire_name(d.requested));
  o["effective"] = std::string(state::wire_name(d.effective));
  o["reason"] = d.reason;
  send(em, kAudioCaptureDegradedEvent, o);
}

void finalize_audio_recorder(const Emitter& em, std::optional<recording::WavSessionRecorder>& slot) {
  if (!slot) return;
  recording::WavSessionRecorder recorder = std::move(*slot);
  // Moving out of an optional leaves it engaged, so the reset is what empties the slot. It comes
  // before finalize, so the slot is empty on the failure path too and a second call does nothing.
  slot.reset();
  auto outcome = recorder.finalize();
  if (!outcome.ok()) {
    emit_log(em, "warn", "audio", "Failed to finalize session audio recorder: " + outcome.error());
    return;
  }
  // The recorder has been finalized by now even when there is no sink; just the announcement is
  // left out.
  if (em.sink) recording::emit_recording_saved(*em.sink, outcome->event);
}

}  // namespace parlevo::ruzado::client
