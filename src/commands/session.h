// The live-session commands, and the end of a session that no page is left
// to end.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace parlevo::state {
class AppState;
}
namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {
class Registry;
// Sessions run on the local engines `local_engines` (none: the program's own).
void register_session_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines);

// {running, status, detail, startedAtMs, finalTokens, provisionalTokens,
// entryId, notice}: the running session as a page of its owner that loads
// shows it (not running, or another owner's page: nothing), and once, what
// that page is told of a session the program ended when its page was gone
// ({saved, summary, failure, audio}, else null).
nlohmann::json live_session_json(state::AppState& app_state);

// Files what the record of the last session holds in its one entry, under
// the owner it started with; what the page saved there (title, start,
// highlights) stays. Run when a session's loop ends.
void file_ended_session(state::AppState& app_state);

// Stops the running session and files what its record holds, for a session
// whose page is gone (or the program ending); the page that comes back is
// told. Answers whether a session was running.
bool end_orphaned_session(state::AppState& app_state);
}  // namespace parlevo::commands
