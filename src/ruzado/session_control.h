// Control of the live session from the pages: start, stop, pause, resume,
// finalize, the answer to an active-sessions conflict, and clearing the
// transcript.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "ruzado/client.h"
#include "state/app_state.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::ruzado::session_control {

// A failure is the rejection text.
core::Status start_session(const ruzado::client::SessionEnv& env, state::AppState& app_state,
                           std::optional<std::string> token, std::optional<std::string> local_ai_mode_override);
void stop_session(state::AppState& app_state);
core::Status pause_session(state::AppState& app_state);
core::Status resume_session(state::AppState& app_state);
void finalize_session(state::AppState& app_state);
core::Status resolve_active_sessions(state::AppState& app_state, const std::string& action);
void clear_transcript(core::EventSink& events);

}  // namespace parlevo::ruzado::session_control
