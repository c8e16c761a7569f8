/*
 * Turns page requests into commands for the running session. Pause, resume and the conflict answer
 * share one helper that reports a missing session or a failed send as text, while stop and
 * finalize pass over both in silence. Starting is handed on to the client code, and clearing the
 * transcript only emits an event.
 */
#include "ruzado/session_control.h"

#include "core/events.h"
#include "recording/recorders.h"
#include "ruzado/session_start.h"

namespace parlevo::ruzado::session_control {

namespace {
constexpr const char* kNoLongerActive = "Transcription session is no longer active";

// Tells two failures apart: no command sender at all gives the caller's none_text, and a sender
// whose send fails gives kNoLongerActive.
core::Status send_to_running(state::AppState& app_state, state::SessionCommand command, const char* none_text) {
  auto tx = app_state.get_command_tx();
  if (!tx) return core::err(none_text);
  if (!tx->send(std::move(command))) return core::err(kNoLongerActive);
  return core::ok_status();
}
}  // namespace

core::Status start_session(const ruzado::client::SessionEnv& env, state::AppState& app_state,
                           std::optional<std::string> token, std::optional<std::string> local_ai_mode_override) {
  return ruzado::client::start_session(env, app_state, {std::move(token), std::move(local_ai_mode_override)});
}

void stop_session(state::AppState& app_state) {
  auto running = app_state.take_running_session();
  if (!running) return;
  (void)running->command_tx.send(state::SessionCommand::stop());
  // The sender is let go only after stop has gone out through it.
  running->command_tx.reset();
}

// The call that stops TTS audio comes first and its result is ignored, so it is made even when
// there is no session to pause.
core::Status pause_session(state::AppState& app_state) {
  (void)recording::stop_tts_audio_native();
  return send_to_running(app_state, state::SessionCommand::pause(), "No active transcription session to pause");
}

core::Status resume_session(state::AppState& app_state) {
  return send_to_running(app_state, state::SessionCommand::resume(), "No paused transcription session to resume");
}

void finalize_session(state::AppState& app_state) {
  if (auto tx = app_state.get_command_tx()) (void)tx->send(state::SessionCommand::finalize());
}

core::Status resolve_active_sessions(state::AppState& app_state, const std::string& action) {
  // The action is checked before the session is looked up, so a wrong word gets this error whether
  // or not a session is running.
  if (action != "replace" && action != "continue" && action != "cancel") {
    return core::err("Invalid active-session action");
  }
  return send_to_running(app_state, state::SessionCommand::resolve_active_sessions(action),
                         "No active transcription session is waiting for a decision");
}

void clear_transcript(core::EventSink& events) {
  events.emit_text("transcript-clear", "{\"reason\":\"manual_clear\"}");
}

}  // namespace parlevo::ruzado::session_control
