/*
 * Loads the settings view and carries out a save. Both paths start from the stored config and
 * answer with its public view. A save merges and stores under the config lock, then runs the
 * effects on the stored values and announces the overlay settings last.
 */
#include "state/settings.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/text.h"

namespace parlevo::state {

nlohmann::ordered_json LoadSettingsResponse::to_json() const {
  return core::record::write<nlohmann::ordered_json>(load_settings_response_fields(), *this);
}

core::Result<LoadSettingsResponse> load_settings() {
  auto config = load_or_create_config();
  if (!config) return core::err(config.error().message());
  // The answer tells whether a key exists and where it came from, not the key itself.
  const ResolvedApiKey key = resolve_api_key(config.value());
  auto path = config_path();
  if (!path) return core::err(path.error().message());
  return LoadSettingsResponse{public_settings(config.value()), key.key.has_value(), key.source,
                              core::text::utf8_lossy(path.value().string())};
}

core::Result<PublicAppSettings> save_settings(UpdateSettingsPayload payload, core::EventSink* events,
                                              const SettingsEffects& effects) {
  // Only the diarization flag is printed: nothing else of the payload (the key
  // above all) reaches the log.
  std::printf("SAVE SETTINGS PAYLOAD: %s\n", payload.enable_speaker_diarization ? "true" : "false");
  std::fflush(stdout);

  AppConfigFile saved;
  {
    // One sequence: no other load-change-save may run between this load and save.
    auto lock = lock_config();
    auto config = load_or_create_config();
    if (!config) return core::err(config.error().message());
    saved = std::move(config.value());
    saved.apply_update(std::move(payload));
    // A failed store returns here, before any effect has run or any event has gone out.
    if (auto stored = save_config(saved); !stored) return core::err(stored.error().message());
  }

  if (effects.purge_expired_sessions) (void)effects.purge_expired_sessions(saved.history_retention_days);
  if (effects.apply_overlay_click_through) {
    // The config is already stored and unlocked here; an error returns before the event is
    // emitted.
    PARLEVO_TRY(effects.apply_overlay_click_through(saved.overlay.click_through_enabled));
  }
  if (events) events->emit("overlay-settings-updated", nlohmann::json(saved.overlay));
  return public_settings(saved);
}

}  // namespace parlevo::state
