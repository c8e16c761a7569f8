/*
 * Moves, shows and restyles the overlay window on request. A command reads frames and monitors
 * through Windows, lets the geometry functions work out a target, applies it, and records the
 * resulting mode in AppState. The band and the cover both store the floating bounds in that state
 * before they resize the window, so that leaving the mode can put it back. Settings changes take a
 * second path: a locked load, change and save of the file, then the window where it is affected,
 * then an event carrying the overlay record.
 */
#include "overlay_window/commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/events.h"
#include "core/json_read.h"
#include "state/config.h"

namespace parlevo::overlay_window {

namespace {

constexpr const char* kOverlay = "overlay";
constexpr const char* kMain = "main";

// Also covers a null `windows`, so the commands below dereference `env.windows` only after this
// has answered true.
bool overlay_exists(const Env& env) { return env.windows && env.windows->exists(kOverlay); }

// Without an event sink the payload is dropped and the command still succeeds.
void emit_layout(const Env& env, nlohmann::json payload) {
  if (env.events) env.events->emit("overlay-layout-updated", payload);
}

// Uses ordered_json because plain nlohmann::json sorts its keys; this one keeps the order in which
// the record writes its fields.
void emit_overlay_settings(const Env& env, const state::OverlaySettings& overlay) {
  if (env.events) env.events->emit_ordered("overlay-settings-updated", nlohmann::ordered_json(overlay));
}

// The first monitor that exists of `first` (whose failure ends the call) and
// `fallback` (whose failure counts as none).
core::Result<std::optional<Monitor>> monitor_of(Windows& w, std::string_view first, std::string_view fallback) {
  auto m = PARLEVO_TRY(w.current_monitor(first));
  if (m) return *m;
  auto p = w.primary_monitor(fallback);
  if (p && *p) return *p;
  return std::optional<Monitor>();
}

core::Result<Frame> outer_frame(Windows& w, std::string_view label) {
  auto position = PARLEVO_TRY(w.outer_position(label));
  auto size = PARLEVO_TRY(w.outer_size(label));
  return Frame{position, size};
}

// Sizes first, then positions, both in physical pixels. When sizing fails the position is left
// untouched; when positioning fails the new size stays.
core::Status place(Windows& w, std::string_view label, const Frame& frame) {
  if (auto s = w.set_size(label, frame.size.width, frame.size.height, Unit::Physical); !s) return s;
  return w.set_position(label, frame.position.x, frame.position.y, Unit::Physical);
}

// A window that drifted off every monitor comes back on one.
core::Status keep_on_screen(Windows& w) {
  auto frame = PARLEVO_TRY(outer_frame(w, kOverlay));
  auto monitors = PARLEVO_TRY(w.available_monitors(kOverlay));
  // With no monitors listed there is nothing to measure against, so the window stays where it is
  // instead of counting as lost.
  if (monitors.empty() || visible_enough(frame, monitors)) return core::ok_status();

  // Preference order: the main window's monitor, the primary one, then the first in the list. A
  // failed lookup just moves on to the next choice, and since the list is not empty here, one is
  // always found.
  std::optional<Monitor> chosen;
  if (w.exists(kMain))
    if (auto m = w.current_monitor(kMain); m && *m) chosen = *m;
  if (!chosen)
    if (auto p = w.primary_monitor(kOverlay); p && *p) chosen = *p;
  if (!chosen) chosen = monitors.front();
  // The size may change as well as the position, because brought_on_screen fits the extent to its
  // limits first.
  return place(w, kOverlay, brought_on_screen(frame.size, *chosen));
}

// The main window as the overlay keeps clear of it: its frame and scale
// factor while it is shown and not minimised, else nothing.
struct ShownMain {
  Frame frame;
  double scale = 1.0;
};

core::Result<std::optional<ShownMain>> shown_main(Windows& w) {
  if (!w.exists(kMain)) return std::optional<ShownMain>();
  // A failed visibility read counts as hidden, while a failed minimised read on the next line
  // counts as not minimised. Only a failure to read the frame ends the call.
  if (auto visible = w.is_visible(kMain); !visible || !*visible) return std::optional<ShownMain>();
  if (auto minimized = w.is_minimized(kMain); minimized && *minimized) return std::optional<ShownMain>();
  auto main = PARLEVO_TRY(outer_frame(w, kMain));
  auto read_scale = w.scale_factor(kMain);
  // An unreadable scale factor falls back to 1.0, so sidebar and control sizes are then taken as
  // physical pixels.
  return std::optional<ShownMain>(ShownMain{main, read_scale ? *read_scale : 1.0});
}

// An overlay lying over the main window's sidebar moves to the bottom centre.
core::Status clear_of_sidebar(Windows& w, const ShownMain& main) {
  // The strip starts at the main window's top left corner and runs its full height. At scale 1.25
  // it is 290 pixels wide. A negative width becomes 0 before the cast, which would otherwise wrap
  // to a huge unsigned value.
  Frame strip{
      main.frame.position,
      {static_cast<std::uint32_t>(std::max<std::int32_t>(0, sidebar_strip_width(main.scale))), main.frame.size.height}};
  auto overlay = PARLEVO_TRY(outer_frame(w, kOverlay));
  if (!overlaps(overlay, strip)) return core::ok_status();
  auto monitor = PARLEVO_TRY(monitor_of(w, kMain, kMain));
  if (!monitor) return core::ok_status();
  Point to = bottom_centre(overlay.size, *monitor);
  return w.set_position(kOverlay, to.x, to.y, Unit::Physical);
}

// An overlay lying over the main window's Start and Stop moves off them, so
// the session it captions can always be stopped.
core::Status clear_of_main_controls(Windows& w, const ShownMain& main) {
  // The frame is read afresh because clear_of_sidebar may just have moved the overlay.
  auto overlay = PARLEVO_TRY(outer_frame(w, kOverlay));
  auto monitor = PARLEVO_TRY(monitor_of(w, kMain, kMain));
  if (!monitor) return core::ok_status();
  auto to = clear_of_session_controls(overlay, main.frame, main.scale, *monitor);
  // No target means that the overlay is already clear or that no fitting place was found; either
  // way it stays put and showing it goes on.
  if (!to) return core::ok_status();
  return w.set_position(kOverlay, to->x, to->y, Unit::Physical);
}

}  // namespace

// Hiding leaves cover mode first, so the next show starts from the floating bounds. Showing first
// corrects the position, then shows, raises, pins and focuses the window. `env.state` must not be
// null.
core::Status set_overlay_visibility(const Env& env, bool visible) {
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  if (!visible) {
    if (env.state->overlay_covering())
      if (auto left = leave_overlay_cover(env, false); !left) return left;
    return w.hide(kOverlay);
  }
  // The cover sets its own geometry, so the position checks would pull the window out of it and
  // are skipped.
  if (!env.state->overlay_covering()) {
    if (auto kept = keep_on_screen(w); !kept) return kept;
    auto main = PARLEVO_TRY(shown_main(w));
    if (main) {
      // The sidebar check comes first: its move to the bottom centre can land on the session
      // controls, which the second check then clears.
      if (auto cleared = clear_of_sidebar(w, *main); !cleared) return cleared;
      if (auto cleared = clear_of_main_controls(w, *main); !cleared) return cleared;
    }
  }
  if (auto s = w.show(kOverlay); !s) return s;
  if (auto s = w.set_always_on_top(kOverlay, true); !s) return s;
  w.queue_window_level(kOverlay, false);
  // Showing the overlay always turns pinning on, to match the always-on-top flag set above.
  if (auto s = env.state->set_overlay_pinned(true); !s) return s;
  return w.focus(kOverlay);
}

// Leaves the band when it is on and its earlier bounds are known, else lays it out. A band flag
// without saved bounds therefore falls through, and the band is laid out again from the present
// frame.
core::Result<bool> show_overlay_full_width(const Env& env) {
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  state::AppState& st = *env.state;

  if (st.overlay_is_full_width()) {
    if (auto saved = st.overlay_restore_bounds()) {
      PARLEVO_TRY(w.show(kOverlay));
      // Position and size are restored independently; a missing half leaves that part of the
      // window as it is.
      if (auto p = band_restore_position(saved->first))
        PARLEVO_TRY(w.set_position(kOverlay, p->x, p->y, Unit::Physical));
      if (auto e = band_restore_size(saved->second))
        PARLEVO_TRY(w.set_size(kOverlay, e->width, e->height, Unit::Physical));
      PARLEVO_TRY(w.focus(kOverlay));
      // The flag changes after the window calls, so if one of them fails the state still says full
      // width and the next call tries the restore again.
      PARLEVO_TRY(st.set_overlay_full_width(false));
      emit_layout(env, {{"isFullWidth", false}});
      return false;
    }
  }

  auto frame = PARLEVO_TRY(outer_frame(w, kOverlay));
  // Must happen before the window is moved, or the band's own frame would become the one to return
  // to. These bounds are physical pixels, unlike the logical ones kept for the cover.
  PARLEVO_TRY(st.set_overlay_restore_bounds(state::WindowPosition{double(frame.position.x), double(frame.position.y)},
                                            state::WindowSize{double(frame.size.width), double(frame.size.height)}));

  std::optional<Monitor> monitor;
  // With a main window the band goes to that window's monitor, then the overlay's, then the
  // primary one. Failing to ask for the first ends the call; failures of the other two count as no
  // monitor.
  if (w.exists(kMain)) {
    auto m = PARLEVO_TRY(w.current_monitor(kMain));
    monitor = m;
    if (!monitor)
      if (auto o = w.current_monitor(kOverlay); o && *o) monitor = *o;
    if (!monitor)
      if (auto p = w.primary_monitor(kOverlay); p && *p) monitor = *p;
  } else {
    auto m = PARLEVO_TRY(monitor_of(w, kOverlay, kOverlay));
    monitor = m;
  }
  if (!monitor) return core::err("unable to resolve current monitor for overlay layout");

  Frame band = band_for(frame, *monitor);
  PARLEVO_TRY(w.show(kOverlay));
  PARLEVO_TRY(place(w, kOverlay, band));
  PARLEVO_TRY(w.focus(kOverlay));
  PARLEVO_TRY(st.set_overlay_full_width(true));
  emit_layout(env, {{"isFullWidth", true}});
  return true;
}

// Fits an active band to its present monitor again, for instance after the monitor's size changed.
// Does nothing, and needs no window, while the band is off.
core::Status maintain_overlay_full_width(const Env& env) {
  if (!env.state->overlay_is_full_width()) return core::ok_status();
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  auto monitor = PARLEVO_TRY(monitor_of(w, kOverlay, kOverlay));
  if (!monitor) return core::err("unable to resolve monitor for overlay anchor");
  auto frame = PARLEVO_TRY(outer_frame(w, kOverlay));
  return place(w, kOverlay, band_refit(frame, *monitor));
}

// Entering saves the floating bounds and the pin choice, drops the band, then fills the monitor's
// work area. Disabling when nothing is covered changes nothing and answers false.
core::Result<bool> set_overlay_cover_screen(const Env& env, bool enabled) {
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  state::AppState& st = *env.state;
  if (!enabled) {
    if (st.overlay_covering()) PARLEVO_TRY(leave_overlay_cover(env, true));
    return false;
  }

  auto monitor = PARLEVO_TRY(monitor_of(w, kOverlay, kOverlay));
  if (!monitor) return core::err("unable to resolve current monitor for overlay");

  // Saved only on the first entry. Enabling again while covering would otherwise store the cover's
  // own frame as the floating one.
  if (!st.overlay_covering()) {
    std::optional<double> scale;
    if (auto s = w.scale_factor(kOverlay)) scale = *s;
    std::optional<std::pair<state::WindowPosition, state::WindowSize>> floating;
    // From the band, the floating bounds are those saved before the band was laid out, not the
    // band's frame. Both halves are needed; otherwise the present frame is used.
    if (st.overlay_is_full_width())
      if (auto saved = st.overlay_restore_bounds(); saved && saved->first && saved->second)
        floating.emplace(*saved->first, *saved->second);
    if (!floating) {
      auto frame = PARLEVO_TRY(outer_frame(w, kOverlay));
      floating.emplace(state::WindowPosition{double(frame.position.x), double(frame.position.y)},
                       state::WindowSize{double(frame.size.width), double(frame.size.height)});
    }
    // The bounds are divided by the scale factor here, and leave_overlay_cover hands them back as
    // logical pixels. The pin choice is stored with them because the cover forces the window on
    // top.
    PARLEVO_TRY(st.set_overlay_cover_restore(cover_restore_bounds(floating->first, floating->second, scale),
                                             st.overlay_pinned()));
  }
  // Band and cover exclude each other, so the band flag goes off before the cover flag goes on.
  if (st.overlay_is_full_width()) {
    PARLEVO_TRY(st.set_overlay_full_width(false));
    emit_layout(env, {{"isFullWidth", false}});
  }

  // Set before the window is resized, so that a sync_window_state call arriving meanwhile already
  // skips the cover geometry, and a failure further down can still be undone by leaving the cover.
  PARLEVO_TRY(st.set_overlay_covering(true));
  PARLEVO_TRY(w.show(kOverlay));
  const Frame& work = (monitor)->work_area;
  PARLEVO_TRY(w.set_position(kOverlay, work.position.x, work.position.y, Unit::Physical));
  PARLEVO_TRY(w.set_size(kOverlay, work.size.width, work.size.height, Unit::Physical));
  PARLEVO_TRY(w.set_always_on_top(kOverlay, true));
  w.queue_window_level(kOverlay, false);
  (void)w.set_ignore_cursor_events(kOverlay, false);  // cover mode is never click-through
  PARLEVO_TRY(w.focus(kOverlay));
  emit_layout(env, {{"isFullWidth", false}, {"isFullscreen", true}});
  return true;
}

// Clears the flag first, then restores bounds, stacking and click-through, and focuses the window
// only on request. A failure after the first step leaves the flag off.
core::Status leave_overlay_cover(const Env& env, bool focus) {
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  if (auto s = env.state->set_overlay_covering(false); !s) return s;
  auto [bounds, pinned] = env.state->overlay_cover_restore();
  // Without saved bounds the window keeps its frame, and just the pinning and click-through are
  // restored.
  if (bounds) {
    // Logical units let the window's present scale apply: a width of 900 pixels saved at scale 1.5
    // is held as 600 and becomes 900 again at that scale.
    if (auto s = w.set_position(kOverlay, bounds->x, bounds->y, Unit::Logical); !s) return s;
    state::WindowSize size = cover_restore_size(*bounds);
    if (auto s = w.set_size(kOverlay, size.width, size.height, Unit::Logical); !s) return s;
  }
  (void)w.set_always_on_top(kOverlay, pinned);
  // The pinned path asks for the shadow refresh together with the window level; the unpinned path
  // needs the refresh alone.
  if (pinned)
    w.queue_window_level(kOverlay, true);
  else
    w.queue_shadow_refresh(kOverlay);
  // The cover switched click-through off without touching the file, so the file holds the current
  // choice, including one made during the cover. If it cannot be loaded, click-through stays off.
  auto config = state::load_or_create_config();
  (void)w.set_ignore_cursor_events(kOverlay, config && config->overlay.click_through_enabled);
  if (focus)
    if (auto s = w.focus(kOverlay); !s) return s;
  emit_layout(env, {{"isFullWidth", false}, {"isFullscreen", false}});
  return core::ok_status();
}

void leave_overlay_cover_before_hide(const Env& env) {
  if (env.state && env.state->overlay_covering()) (void)leave_overlay_cover(env, false);
}

// Records the choice in the state before touching the window, so a failed window call leaves the
// new choice recorded.
core::Result<bool> set_overlay_pinned(const Env& env, bool pinned) {
  if (!overlay_exists(env)) return core::err(kOverlayNotFound);
  Windows& w = *env.windows;
  state::AppState& st = *env.state;
  PARLEVO_TRY(st.set_overlay_pinned(pinned));
  if (!st.overlay_covering()) {
    PARLEVO_TRY(w.set_always_on_top(kOverlay, pinned));
    if (pinned)
      w.queue_window_level(kOverlay, false);
    else
      w.queue_shadow_refresh(kOverlay);
    return pinned;
  }
  // Cover mode stays on top; leaving it applies the new choice.
  auto restore = st.overlay_cover_restore();
  // Replaces the pin half of the pair and passes the saved bounds through unchanged.
  PARLEVO_TRY(st.set_overlay_cover_restore(restore.first, pinned));
  return pinned;
}

bool get_overlay_pinned(const state::AppState& state) { return state.overlay_pinned(); }

core::Status apply_overlay_click_through(const Env& env, bool enabled) {
  if (!overlay_exists(env)) {
    core::diag::eprintln(kClickThroughDeferred);
    return core::ok_status();
  }
  // Succeeds without acting: leave_overlay_cover reads the setting from the file and applies it
  // then.
  if (env.state && env.state->overlay_covering()) return core::ok_status();
  return env.windows->set_ignore_cursor_events(kOverlay, enabled);
}

namespace {

// Loads the settings file, lets `change` edit the record and saves it, all
// under the settings lock, so that no other load-change-save of the file
// runs in between and loses this change (or has its own lost). `change`
// answering false leaves the file as it is. Answers the saved record.
template <typename F>
core::Result<state::AppConfigFile> change_settings(F&& change) {
  // Held in a named variable until the function returns, so it spans the load, the change and the
  // save.
  auto lock = state::lock_config();
  auto config = state::load_or_create_config();
  if (!config) return core::err(config.error().message());
  state::AppConfigFile settings = std::move(config.value());
  // A declined change still counts as success, so a caller that means it as an error has to carry
  // that out itself, as sync_window_state does.
  if (!change(settings)) return settings;
  if (auto saved = state::save_config(settings); !saved) return core::err(saved.error().message());
  return settings;
}

}  // namespace

// Saves first, then applies. If the window refuses, the setting stays saved and no event is sent.
core::Status set_overlay_click_through(const Env& env, bool enabled) {
  auto saved = change_settings([enabled](state::AppConfigFile& s) {
    s.overlay.click_through_enabled = enabled;
    return true;
  });
  PARLEVO_TRY(saved);
  if (auto applied = apply_overlay_click_through(env, enabled); !applied) return applied;
  emit_overlay_settings(env, saved->overlay);
  return core::ok_status();
}

void reapply_overlay_window_level(Windows* windows, bool refresh_shadow) {
  if (windows) windows->queue_window_level(kOverlay, refresh_shadow);
}

void invalidate_overlay_shadow(Windows* windows) {
  if (windows) windows->queue_shadow_refresh(kOverlay);
}

// Replaces the whole overlay record, so fields the caller left at their defaults overwrite the
// stored ones.
core::Status update_overlay_settings(const Env& env, const state::OverlaySettings& overlay) {
  auto saved = change_settings([&overlay](state::AppConfigFile& s) {
    s.overlay = overlay;
    return true;
  });
  PARLEVO_TRY(saved);
  if (auto applied = apply_overlay_click_through(env, overlay.click_through_enabled); !applied) return applied;
  emit_overlay_settings(env, overlay);
  return core::ok_status();
}

// Changes three fields and leaves the rest of the overlay record alone. The font size is clamped
// into its range, so the event reports the stored size, which may differ from the one asked for.
core::Status patch_overlay_fullscreen_prefs(const Env& env, bool auto_fit, std::uint16_t font_size,
                                            bool show_speaker_names) {
  auto saved = change_settings([&](state::AppConfigFile& s) {
    s.overlay.fullscreen_auto_fit = auto_fit;
    s.overlay.fullscreen_font_size =
        std::clamp(font_size, state::kMinFullscreenFontSize, state::kMaxFullscreenFontSize);
    s.overlay.show_speaker_names = show_speaker_names;
    return true;
  });
  PARLEVO_TRY(saved);
  emit_overlay_settings(env, saved->overlay);
  return core::ok_status();
}

core::Result<SyncWindowStatePayload> sync_window_payload_from_json(const nlohmann::json& value) {
  return core::record::read_listed<SyncWindowStatePayload>(sync_window_payload_fields(), value);
}

// An absent position or size keeps the remembered value. A report about the covering overlay is
// skipped and still answers success.
core::Status sync_window_state(const state::AppState& state, const SyncWindowStatePayload& payload) {
  bool covering = state.overlay_covering();
  // The callback can only answer whether to save, so an unknown label is carried out through this
  // variable and turned into an error after the call.
  std::optional<std::string> refused;
  auto saved = change_settings([&](state::AppConfigFile& s) {
    if (payload.label == kOverlay) {
      if (covering) return false;  // the cover geometry is never remembered
      if (payload.position) s.last_overlay_window_position = payload.position;
      if (payload.size) s.last_overlay_window_size = payload.size;
      return true;
    }
    if (payload.label == kMain) {
      if (payload.position) s.last_main_window_position = payload.position;
      if (payload.size) s.last_main_window_size = payload.size;
      return true;
    }
    refused = "unknown window label";
    return false;
  });
  PARLEVO_TRY(saved);
  if (refused) return core::err(*refused);
  return core::ok_status();
}

}  // namespace parlevo::overlay_window
