// The settings commands: load_settings and save_settings.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/result.h"
#include "state/config.h"
#include "state/settings_effects.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::commands {

class Registry;

struct LoadSettingsResponse {
  state::PublicAppSettings settings;
  bool has_api_key = false;
  state::ApiKeySource api_key_source = state::ApiKeySource::Missing;
  std::string config_path;  // lossy UTF-8 text of the path
};

// {settings, hasApiKey, apiKeySource, configPath}, in that order.
nlohmann::ordered_json to_ordered_json(const LoadSettingsResponse& response);

// The settings view, or the error text.
core::Result<LoadSettingsResponse> load_settings();

// Loads, merges `payload`, saves, then purges history and applies the overlay
// click-through through `effects`, and emits "overlay-settings-updated" to
// `events` (when given). Answers the saved view or the error text.
core::Result<state::PublicAppSettings> save_settings(state::UpdateSettingsPayload payload, core::EventSink* events,
                                                     const state::SettingsEffects& effects);

void register_settings_commands(Registry& reg);

}  // namespace parlevo::commands
