// What a settings save sets off in other parts of the program: the history
// retention purge and the overlay click-through. Their owners install the real
// functions at start-up; until then a save purges nothing and applies nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result.h"

namespace parlevo::state {

struct SettingsEffects {
  // Deletes history sessions older than `retention_days` (0 keeps everything);
  // an error is ignored by the save.
  std::function<core::Status(std::uint32_t retention_days)> purge_expired_sessions;
  // Lets mouse events pass through the overlay window (or not); an error fails the save.
  std::function<core::Status(bool enabled)> apply_overlay_click_through;
};

// Replaces the installed functions (an empty one is a no-op).
void install_settings_effects(SettingsEffects effects);
SettingsEffects settings_effects();

}  // namespace parlevo::state
