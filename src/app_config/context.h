// The application context the shell is built from at start-up: the fixed
// configuration, the embedded asset table handed in by the caller, the
// permission set, the default window icon and the package information.
#pragma once

#include <cstdint>
#include <vector>

#include "app_config/acl.h"
#include "app_config/app_config.h"

namespace parlevo::assets {
class AssetTable;
}

namespace parlevo::app_config {

struct AppContext {
  const AppConfig* config = nullptr;
  const assets::AssetTable* assets = nullptr;
  const acl::PermissionSet* permissions = nullptr;
  std::vector<std::uint8_t> window_icon;  // 32 x 32 RGBA, 4096 bytes
  PackageInfo package;
};

// Builds the context around `assets` (which must outlive it). Throws when the
// compiled-in configuration or permission data is broken.
AppContext build_context(const assets::AssetTable& assets);

// The default window icon: 32 x 32 pixels, RGBA, row by row.
std::vector<std::uint8_t> default_window_icon();

}  // namespace parlevo::app_config
