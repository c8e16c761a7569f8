// What a settings save sets off in other parts of the program: the history
// retention purge and the overlay click-through. Their owners install the real
// functions at start-up; until then a save purges nothing and applies nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace parlevo::state {

struct SettingsEffects {
  // Deletes history sessions older than `retention_days` (0 keeps everything);
  // answers nothing or an error text, which the save ignores.
  std::function<std::optional<std::string>(std::uint32_t retention_days)> purge_expired_sessions;
  // Lets mouse events pass through the overlay window (or not); an error text fails the save.
  std::function<std::optional<std::string>(bool enabled)> apply_overlay_click_through;
};

// Replaces the installed functions (an empty one is a no-op).
void install_settings_effects(SettingsEffects effects);
SettingsEffects settings_effects();

}  // namespace parlevo::state
