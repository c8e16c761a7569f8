// Turning the saved settings and the two call arguments of the start command
// into one running session.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "ruzado/client.h"
#include "state/config.h"

namespace parlevo::ruzado::client {

struct StartRequest {
  std::optional<std::string> token;                   // the account's WebSocket ticket
  std::optional<std::string> local_ai_mode_override;  // only "cloud" counts
};

// What the start decided besides the configuration; chooses the start-up lines.
struct SessionPlan {
  SessionConfig config;
  state::ApiKeySource key_source = state::ApiKeySource::Missing;
  bool proxy_route = false;
  bool token_present = false;
};

// The engine mode: "cloud", "ruzado", "local" or the settings' own value.
EngineMode choose_engine_mode(const state::AppConfigFile& settings, const std::optional<std::string>& override_mode);

// `url` with "token=<ticket>" appended as a query value, the ticket percent-encoded.
std::string append_token(const std::string& url, std::string_view token);

// Checks the settings and decides route, URL, key and engine; the rejection
// text on failure. Reads the environment switches; starts nothing.
core::Result<SessionPlan> plan_session(const state::AppConfigFile& settings, const StartRequest& request);

// The whole command: refuses a second session, loads the settings, plans,
// registers the session and starts its thread. On failure the rejection text
// (and nothing stays registered).
core::Status start_session(const SessionEnv& env, state::AppState& app_state, StartRequest request);

}  // namespace parlevo::ruzado::client
