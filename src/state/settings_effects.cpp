/*
 * Holds one process-wide set of effects behind a mutex; readers get a copy, so they can call its
 * functions without holding that lock.
 */
#include "state/settings_effects.h"

#include <mutex>

namespace parlevo::state {
namespace {

std::mutex& effects_mutex() {
  static std::mutex mu;
  return mu;
}

SettingsEffects& installed() {
  static SettingsEffects effects;
  return effects;
}

}  // namespace

void install_settings_effects(SettingsEffects effects) {
  std::lock_guard lock(effects_mutex());
  installed() = std::move(effects);
}

SettingsEffects settings_effects() {
  std::lock_guard lock(effects_mutex());
  return installed();
}

}  // namespace parlevo::state
