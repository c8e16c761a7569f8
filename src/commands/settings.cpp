#include "commands/settings.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "core/events.h"
#include "core/text.h"

namespace parlevo::commands {

nlohmann::ordered_json to_ordered_json(const LoadSettingsResponse& response) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["settings"] = state::public_settings_to_json(response.settings);
  j["hasApiKey"] = response.has_api_key;
  j["apiKeySource"] = std::string(state::wire_name(response.api_key_source));
  j["configPath"] = response.config_path;
  return j;
}

core::Result<LoadSettingsResponse> load_settings() {
  auto config = state::load_or_create_config();
  if (!config) return core::err(config.error().message());
  const state::ResolvedApiKey key = state::resolve_api_key(config.value());
  auto path = state::config_path();
  if (!path) return core::err(path.error().message());
  return LoadSettingsResponse{state::public_settings(config.value()), key.key.has_value(), key.source,
                              core::text::utf8_lossy(path.value().string())};
}

core::Result<state::PublicAppSettings> save_settings(state::UpdateSettingsPayload payload, core::EventSink* events,
                                                     const state::SettingsEffects& effects) {
  // Only the diarization flag is printed: nothing else of the payload (the key
  // above all) reaches the log.
  std::printf("SAVE SETTINGS PAYLOAD: %s\n", payload.enable_speaker_diarization ? "true" : "false");
  std::fflush(stdout);

  state::AppConfigFile saved;
  {
    // One sequence: no other load-change-save may run between this load and save.
    auto lock = state::lock_config();
    auto config = state::load_or_create_config();
    if (!config) return core::err(config.error().message());
    saved = std::move(config.value());
    saved.apply_update(std::move(payload));
    if (auto stored = state::save_config(saved); !stored) return core::err(stored.error().message());
  }

  if (effects.purge_expired_sessions) (void)effects.purge_expired_sessions(saved.history_retention_days);
  if (effects.apply_overlay_click_through) {
    if (auto applied = effects.apply_overlay_click_through(saved.overlay.click_through_enabled); !applied) {
      return core::err(applied.error());
    }
  }
  if (events) events->emit("overlay-settings-updated", nlohmann::json(saved.overlay));
  return state::public_settings(saved);
}

template <>
struct Arg<state::UpdateSettingsPayload> : ParsedArg<state::UpdateSettingsPayload, state::update_payload_from_json> {};

void register_settings_commands(Registry& reg) {
  reg.bind("load_settings", []() -> Reply {
    auto result = load_settings();
    if (!result) return Reply::error(result.error());
    return to_ordered_json(*result);
  });
  reg.bind("save_settings", [](CommandContext& ctx, state::UpdateSettingsPayload payload) -> Reply {
    core::EventSink* events = ctx.app ? &ctx.app->events() : nullptr;
    auto result = save_settings(std::move(payload), events, state::settings_effects());
    if (!result) return Reply::error(result.error());
    return state::public_settings_to_json(*result);
  });
}

}  // namespace parlevo::commands
