// The caption overlay's commands: visibility with keep-on-screen, the
// full-width band, cover-screen mode, pinning, click-through, the overlay
// settings and the remembered window bounds.
//
// Every function looks the overlay window up by its label and answers
// "overlay window not found" without it; a failed window operation answers
// its text, and steps already done stay done.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/record.h"
#include "core/result.h"
#include "overlay_window/windows.h"
#include "state/app_state.h"
#include "state/types.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::overlay_window {

inline constexpr const char* kOverlayNotFound = "overlay window not found";
inline constexpr const char* kClickThroughDeferred =
    "[Parlevo] overlay window not created yet; click-through applied when it is";

// What one call works on. `windows` null: there are no windows at all.
struct Env {
  Windows* windows = nullptr;
  state::AppState* state = nullptr;
  core::EventSink* events = nullptr;  // null: events are dropped
};

core::Status set_overlay_visibility(const Env& env, bool visible);

// Toggles the band; answers the new full-width flag.
core::Result<bool> show_overlay_full_width(const Env& env);
core::Status maintain_overlay_full_width(const Env& env);

// Enters or leaves cover-screen mode; answers the new cover state.
core::Result<bool> set_overlay_cover_screen(const Env& env, bool enabled);
// Back to the floating bounds, pinning and click-through saved on entry.
core::Status leave_overlay_cover(const Env& env, bool focus);
// For the shell's hide paths: leaves cover-screen mode when it is on, errors dropped.
void leave_overlay_cover_before_hide(const Env& env);

core::Result<bool> set_overlay_pinned(const Env& env, bool pinned);
bool get_overlay_pinned(const state::AppState& state);

// Lets the pointer pass through the overlay (or not); never while covering.
// Without an overlay window it writes one line to standard error and succeeds.
core::Status apply_overlay_click_through(const Env& env, bool enabled);
core::Status set_overlay_click_through(const Env& env, bool enabled);

void reapply_overlay_window_level(Windows* windows, bool refresh_shadow);
void invalidate_overlay_shadow(Windows* windows);

core::Status update_overlay_settings(const Env& env, const state::OverlaySettings& overlay);
core::Status patch_overlay_fullscreen_prefs(const Env& env, bool auto_fit, std::uint16_t font_size,
                                            bool show_speaker_names);

struct SyncWindowStatePayload {
  std::string label;
  std::optional<state::WindowPosition> position;
  std::optional<state::WindowSize> size;
};
inline const auto& sync_window_payload_fields() {
  using P = SyncWindowStatePayload;
  namespace rec = core::record;
  static const auto d = rec::declare("SyncWindowStatePayload", rec::field("label", &P::label).required(),
                                     rec::field("position", &P::position), rec::field("size", &P::size));
  return d;
}

// The payload as an object {label, position, size} or an array of the three;
// anything else is an error, as for the record readers.
core::Result<SyncWindowStatePayload> sync_window_payload_from_json(const nlohmann::json& value);

// Remembers a window's last outer bounds in the settings file (never the
// overlay's while it covers the screen).
core::Status sync_window_state(const state::AppState& state, const SyncWindowStatePayload& payload);

}  // namespace parlevo::overlay_window
