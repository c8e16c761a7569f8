// Where the program keeps its files on this platform.
#pragma once

#include <filesystem>

namespace parlevo::core::paths {

namespace fs = std::filesystem;

// Name of the program's folder in the configuration folder.
inline constexpr const char* kConfigFolderName = "zuzove-viru-ruvaze";

fs::path home_dir();
// $XDG_CONFIG_HOME, else ~/.config.
fs::path xdg_config_home();
// $XDG_DATA_HOME, else ~/.local/share.
fs::path xdg_data_home();
// $XDG_CACHE_HOME, else ~/.cache.
fs::path xdg_cache_home();

// The program's configuration folder: settings, history and recordings live here.
fs::path config_dir();
// Session WAV files, speech tracks, screen recordings and their index.
fs::path recordings_dir();

}  // namespace parlevo::core::paths
