/*
 * Builds folder paths from environment variables, with fallbacks under the home folder; it neither
 * creates the folders nor checks that they exist.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace parlevo::core::paths {
namespace {

// An empty or relative value counts as unset.
fs::path env_dir(const char* name, const char* fallback_under_home) {
  const char* v = std::getenv(name);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return home_dir() / fallback_under_home;
}

}  // namespace

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // Without HOME, the user database entry of the real user id decides.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path xdg_config_home() { return env_dir("XDG_CONFIG_HOME", ".config"); }
fs::path xdg_data_home() { return env_dir("XDG_DATA_HOME", ".local/share"); }
fs::path xdg_cache_home() { return env_dir("XDG_CACHE_HOME", ".cache"); }

fs::path config_dir() { return xdg_config_home() / kConfigFolderName; }
fs::path recordings_dir() { return config_dir() / "recordings"; }

}  // namespace parlevo::core::paths
