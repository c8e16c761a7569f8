/*
 * Routes the overlay commands to the overlay_window functions. Commands that act through the
 * desktop build a Call from the app and state and pass on its env; reading the pinned flag and
 * syncing the window state are given the app state alone. The settings and the sync payload are
 * parsed by the readers named in the Arg specialisations before their bodies run.
 */
#include "commands/overlay.h"

#include "commands/registry.h"
#include "overlay_window/commands.h"
#include "platform/linux/desktop/overlay_windows.h"

namespace parlevo::commands {

namespace ov = overlay_window;
using Call = platform::desktop::OverlayCall;

template <>
struct Arg<state::OverlaySettings> : ParsedArg<state::OverlaySettings, read_as<state::OverlaySettings>> {};
template <>
struct Arg<ov::SyncWindowStatePayload> : ParsedArg<ov::SyncWindowStatePayload, ov::sync_window_payload_from_json> {};

void register_overlay_commands(Registry& reg) {
  reg.bind("set_overlay_visibility", [](CommandContext& ctx, bool visible) {
    // Call is a temporary that lasts until the end of this statement, so its env is good for this
    // one call and must not be kept.
    return ov::set_overlay_visibility(Call(ctx.app, ctx.state).env, visible);
  });
  reg.bind("show_overlay_full_width",
           [](CommandContext& ctx) { return ov::show_overlay_full_width(Call(ctx.app, ctx.state).env); });
  reg.bind("maintain_overlay_full_width",
           [](CommandContext& ctx) { return ov::maintain_overlay_full_width(Call(ctx.app, ctx.state).env); });
  reg.bind("set_overlay_cover_screen", [](CommandContext& ctx, bool enabled) {
    return ov::set_overlay_cover_screen(Call(ctx.app, ctx.state).env, enabled);
  });
  reg.bind("set_overlay_pinned", [](CommandContext& ctx, bool pinned) {
    return ov::set_overlay_pinned(Call(ctx.app, ctx.state).env, pinned);
  });
  // Dereferences the state directly, so it has to be set for this command.
  reg.bind("get_overlay_pinned", [](CommandContext& ctx) { return ov::get_overlay_pinned(*ctx.state); });
  reg.bind("set_overlay_click_through", [](CommandContext& ctx, bool enabled) {
    return ov::set_overlay_click_through(Call(ctx.app, ctx.state).env, enabled);
  });
  // A font_size above 65535, such as 70000, is refused while the arguments are read.
  reg.bind("patch_overlay_fullscreen_prefs", [](CommandContext& ctx, bool auto_fit, std::uint16_t font_size,
                                                bool show_speaker_names) {
    return ov::patch_overlay_fullscreen_prefs(Call(ctx.app, ctx.state).env, auto_fit, font_size, show_speaker_names);
  });
  reg.bind("update_overlay_settings", [](CommandContext& ctx, state::OverlaySettings overlay) {
    return ov::update_overlay_settings(Call(ctx.app, ctx.state).env, std::move(overlay));
  });
  reg.bind("sync_window_state", [](CommandContext& ctx, const ov::SyncWindowStatePayload& payload) {
    return ov::sync_window_state(*ctx.state, payload);
  });
}

}  // namespace parlevo::commands
