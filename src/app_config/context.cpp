/*
 * Gathers what the shell needs at start-up into one AppContext and draws its default icon pixel by
 * pixel. The configuration, assets and permissions are held as pointers, while the icon and the
 * package information are the context's own copies.
 */
#include "app_config/context.h"

#include <cmath>

namespace parlevo::app_config {

std::vector<std::uint8_t> default_window_icon() {
  // A round badge in the brand blue with a lighter ring, drawn at start-up.
  constexpr int kSize = 32;
  std::vector<std::uint8_t> px(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
      double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &px[(y * kSize + x) * 4];
      // The buffer starts at zero, so a skipped pixel stays fully transparent.
      if (r > 15.5) continue;
      bool ring = r > 12.5;
      p[0] = ring ? 0x8f : 0x2f;
      p[1] = ring ? 0xb4 : 0x6b;
      p[2] = 0xff;
      p[3] = r > 15.0 ? 0x80 : 0xff;
    }
  }
  return px;
}

AppContext build_context(const assets::AssetTable& assets) {
  AppContext ctx;
  ctx.config = &app_config();
  ctx.assets = &assets;
  ctx.permissions = &acl::permission_set();
  ctx.window_icon = default_window_icon();
  ctx.package = ctx.config->package;
  return ctx;
}

}  // namespace parlevo::app_config
