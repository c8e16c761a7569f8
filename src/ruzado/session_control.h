// Control of the live session from the pages: start, stop, pause, resume,
// finalize, the answer to an active-sessions conflict, and clearing the
// transcript.
#pragma once

#include <optional>
#include <string>

#include "ruzado/client.h"
#include "state/app_state.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::ruzado::session_control {

// Each answers nothing on success, else the rejection text.
std::optional<std::string> start_session(const ruzado::client::SessionEnv& env, state::AppState& app_state,
                                         std::optional<std::string> token,
                                         std::optional<std::string> local_ai_mode_override);
void stop_session(state::AppState& app_state);
std::optional<std::string> pause_session(state::AppState& app_state);
std::optional<std::string> resume_session(state::AppState& app_state);
void finalize_session(state::AppState& app_state);
std::optional<std::string> resolve_active_sessions(state::AppState& app_state, const std::string& action);
void clear_transcript(core::EventSink& events);

}  // namespace parlevo::ruzado::session_control
