// The settings as the settings screen loads and saves them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/record.h"
#include "core/result.h"
#include "state/config.h"
#include "state/settings_effects.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::state {

struct LoadSettingsResponse {
  PublicAppSettings settings;
  bool has_api_key = false;
  ApiKeySource api_key_source = ApiKeySource::Missing;
  std::string config_path;  // lossy UTF-8 text of the path

  // {settings, hasApiKey, apiKeySource, configPath}, in that order.
  nlohmann::ordered_json to_json() const;
};

inline const auto& load_settings_response_fields() {
  using R = LoadSettingsResponse;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "LoadSettingsResponse", rec::field("settings", &R::settings).required().written_by(public_settings_to_json),
      rec::field("hasApiKey", &R::has_api_key).required(), rec::field("apiKeySource", &R::api_key_source).required(),
      rec::field("configPath", &R::config_path).required());
  return d;
}

// The settings view, or the error text.
core::Result<LoadSettingsResponse> load_settings();

// Loads, merges `payload`, saves, then purges history and applies the overlay
// click-through through `effects`, and emits "overlay-settings-updated" to
// `events` (when given). Answers the saved view or the error text.
core::Result<PublicAppSettings> save_settings(UpdateSettingsPayload payload, core::EventSink* events,
                                              const SettingsEffects& effects);

}  // namespace parlevo::state
