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

// {running, status, detail, startedAtMs, finalTokens, provisionalTokens}:
// the running session as a page that loads shows it (not running: nothing).
nlohmann::json live_session_json(state::AppState& app_state);

// Stops the running session and files what its record holds in the history,
// as the page would have at its stop. For a session whose page is gone (or
// the program ending); answers whether a session was running.
bool end_orphaned_session(state::AppState& app_state);
}  // namespace parlevo::commands
