/*
 * Moves, sizes, shows and hides the main and overlay windows by sending named commands with JSON
 * arguments through call_window. At start-up restore_window_layout loads the settings, lets
 * main_target_size and cap_to_monitor or overlay_target_size choose a size, and hands it to
 * apply_window_bounds, which reads the resulting geometry back and centres a window that no
 * monitor shows enough of. In the show and hide functions a refused request is logged or dropped
 * and later steps still run, whereas a failed step in apply_window_bounds is returned to the
 * caller.
 */
#include "platform/linux/desktop/window_layout.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "core/diag.h"
#include "core/json.h"
#include "state/app_state.h"
#include "state/config.h"

namespace parlevo::platform::desktop {

using nlohmann::json;

namespace {

// These limits and the margins below are for a scale factor of 1 and get multiplied by the real
// one; the 640 x 480 floor and the overlay's maximum are used as they are.
constexpr double kMainMinWidth = 1040, kMainMaxWidth = 1680;
constexpr double kMainMinHeight = 700, kMainMaxHeight = 1100;
constexpr double kMarginX = 40, kMarginY = 100;
constexpr double kCapFloorWidth = 640, kCapFloorHeight = 480;
constexpr double kOverlayMaxWidth = 1000, kOverlayMaxHeight = 400;
constexpr double kMinWidth = 320, kMinHeight = 220, kMaxExtent = 20000;
constexpr double kMaxOffset = 200000;
// An overlap must exceed these, so 120 x 80 pixels is the least that counts as visible.
constexpr std::int64_t kVisibleWidth = 119, kVisibleHeight = 79;

// A clamp that lets a non-number through, so that the cap decides.
double clamp_keep_nan(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

bool has_window(commands::WindowOps& windows, std::string_view label) {
  for (const auto& l : windows.labels())
    if (l == label) return true;
  return false;
}

// Gives nothing when the call fails or the answer is not a boolean, so that each caller picks its
// own default.
std::optional<bool> flag_query(commands::WindowOps& windows, std::string_view label, std::string_view command) {
  auto o = call_window(windows, label, command);
  if (!o || !o->is_boolean()) return std::nullopt;
  return o->get<bool>();
}

// Checks the type at each level because nlohmann's get throws on a value of the wrong type.
std::optional<double> number_at(const json& o, const char* outer, const char* inner) {
  if (!o.is_object()) return std::nullopt;
  auto a = o.find(outer);
  if (a == o.end() || !a->is_object()) return std::nullopt;
  auto b = a->find(inner);
  if (b == a->end() || !b->is_number()) return std::nullopt;
  return b->get<double>();
}

// Position and size are required; the scale stays 1 when it is missing or not a number.
std::optional<MonitorInfo> read_monitor(const json& m) {
  auto x = number_at(m, "position", "x"), y = number_at(m, "position", "y");
  auto w = number_at(m, "size", "width"), h = number_at(m, "size", "height");
  if (!x || !y || !w || !h) return std::nullopt;
  MonitorInfo info{*x, *y, *w, *h, 1};
  if (auto s = m.find("scaleFactor"); s != m.end() && s->is_number()) info.scale = s->get<double>();
  return info;
}

std::optional<MonitorInfo> monitor_query(commands::WindowOps& windows, std::string_view label,
                                         std::string_view command) {
  auto o = call_window(windows, label, command);
  if (!o) return std::nullopt;
  return read_monitor(*o);
}

std::int64_t to_int(double v) { return static_cast<std::int64_t>(std::llround(v)); }

}  // namespace

// An empty reply means the operation is not supported. An error reply gives its string or, for
// another JSON type, its serialized text; otherwise a copy of the value is returned.
core::Result<json> call_window(commands::WindowOps& windows, std::string_view label, std::string_view command,
                               const json& args) {
  auto reply = windows.call(label, command, args);
  if (!reply) return core::err("unsupported window operation: " + std::string(command));
  if (reply->is_error()) {
    return core::err(reply->value().is_string() ? reply->value().get<std::string>()
                                                : core::json::write(reply->value()));
  }
  return json(reply->value());
}

double round_half_away(double v) { return std::round(v); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> accepted_size(const state::WindowSize& size) {
  // NaN would pass the range test below, since each comparison with it is false, and converting it
  // to an integer is undefined.
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return std::nullopt;
  double w = round_half_away(size.width), h = round_half_away(size.height);
  // The limits apply to the rounded value: a width of 319.5 becomes 320 and passes, 319.4 becomes
  // 319 and is refused.
  if (w < kMinWidth || w > kMaxExtent || h < kMinHeight || h > kMaxExtent) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<std::pair<std::int32_t, std::int32_t>> accepted_position(const state::WindowPosition& position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return std::nullopt;
  double x = round_half_away(position.x), y = round_half_away(position.y);
  if (std::fabs(x) > kMaxOffset || std::fabs(y) > kMaxOffset) return std::nullopt;
  return std::pair{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

bool overlaps_a_monitor(const Rect& w, const std::vector<Rect>& monitors) {
  for (const auto& m : monitors) {
    // The shared span is the nearer right edge less the farther left edge, negative when the two
    // are apart. For a monitor from 0 to 1920, a 400 wide window at 1800 gives 1920 - 1800 = 120,
    // which is enough; at 1801 it gives 119, which is not.
    std::int64_t ow = std::min(m.x + m.width, w.x + w.width) - std::max(m.x, w.x);
    std::int64_t oh = std::min(m.y + m.height, w.y + w.height) - std::max(m.y, w.y);
    // Both spans must suffice on the same monitor; shares on two monitors are not added up.
    if (ow > kVisibleWidth && oh > kVisibleHeight) return true;
  }
  return false;
}

// At factor 2 a saved width of 1500 rises to 1040 * 2 = 2080. The current size is returned
// unclamped. A NaN in the saved size survives and is replaced by the cap in cap_to_monitor or,
// without a monitor, refused by accepted_size.
Extent main_target_size(const std::optional<state::WindowSize>& saved, std::optional<double> scale,
                        const std::optional<Extent>& current) {
  if (saved) {
    double s = scale.value_or(1);
    // A factor of 0 would shrink both limits to 0, and a NaN would disable them.
    if (!std::isfinite(s) || s <= 0) s = 1;
    return {clamp_keep_nan(saved->width, kMainMinWidth * s, kMainMaxWidth * s),
            clamp_keep_nan(saved->height, kMainMinHeight * s, kMainMaxHeight * s)};
  }
  if (current) return *current;
  return {kMainMinWidth, kMainMinHeight};
}

// Only shrinks the target. On a 1920 x 1080 monitor at scale 1 the cap is 1880 x 980, so 1680 x
// 1100 becomes 1680 x 980. fmin returns the other operand for a NaN, which is how a NaN target
// turns into the cap.
Extent cap_to_monitor(Extent target, const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return target;
  double cap_w = std::fmax(monitor->width - kMarginX * monitor->scale, kCapFloorWidth);
  double cap_h = std::fmax(monitor->height - kMarginY * monitor->scale, kCapFloorHeight);
  return {std::fmin(target.width, cap_w), std::fmin(target.height, cap_h)};
}

// Sets no lower limit: a saved size under 320 x 220 is refused later by accepted_size, and no size
// is then sent to the overlay.
std::optional<state::WindowSize> overlay_target_size(const std::optional<state::WindowSize>& saved) {
  if (!saved) return std::nullopt;
  return state::WindowSize{std::fmin(saved->width, kOverlayMaxWidth), std::fmin(saved->height, kOverlayMaxHeight)};
}

void show_main_window(WindowEnv& env) {
  if (!env.windows) return;
  commands::WindowOps& w = *env.windows;
  if (!has_window(w, "main")) {
    core::diag::eprintln("Cannot show main window: window label 'main' was not found");
    return;
  }
  // Showing comes before focusing because a hidden window cannot take the focus; a failed step
  // does not stop the next.
  if (auto o = call_window(w, "main", "unminimize"); !o)
    core::diag::eprintln("Failed to unminimize main window: " + o.error());
  if (auto o = call_window(w, "main", "show"); !o) core::diag::eprintln("Failed to show main window: " + o.error());
  // Focusing presents the window with the current time, which also raises the
  // program above whichever application is active.
  if (auto o = call_window(w, "main", "set_focus"); !o)
    core::diag::eprintln("Failed to focus main window: " + o.error());
}

void hide_main_window(WindowEnv& env) {
  if (!env.windows || !has_window(*env.windows, "main")) return;
  // A tray or shortcut action answers no one: a window that refuses stays as it is.
  (void)call_window(*env.windows, "main", "hide");
}

// Hides the first window that reports focus. If none does, a visible overlay is hidden instead,
// while a main window without focus is left alone.
void hide_focused_window(WindowEnv& env) {
  if (!env.windows) return;
  commands::WindowOps& w = *env.windows;
  std::optional<std::string> chosen;
  for (const auto& label : w.labels()) {
    if (flag_query(w, label, "is_focused").value_or(false)) {
      chosen = label;
      break;
    }
  }
  if (!chosen && has_window(w, "overlay") && flag_query(w, "overlay", "is_visible").value_or(false)) chosen = "overlay";
  if (!chosen) return;
  if (*chosen == "overlay" && env.leave_overlay_cover) env.leave_overlay_cover();
  (void)call_window(w, *chosen, "hide");  // a shortcut action answers no one
}

void toggle_overlay_window(WindowEnv& env) {
  if (!env.windows || !has_window(*env.windows, "overlay")) return;
  auto visible = flag_query(*env.windows, "overlay", "is_visible");
  // Unknown visibility counts as hidden, so a failed query leads to showing the overlay.
  set_overlay_window_visible(env, visible ? !*visible : true);
}

void set_overlay_window_visible(WindowEnv& env, bool visible) {
  if (!env.windows || !has_window(*env.windows, "overlay")) return;
  commands::WindowOps& w = *env.windows;
  // A tray or shortcut action answers no one: each step that a window refuses
  // leaves it as it is, and the rest still run. The pinned flag fails only on
  // a broken state lock, which every later command reports.
  if (visible) {
    (void)call_window(w, "overlay", "show");
    (void)call_window(w, "overlay", "set_always_on_top", json{{"value", true}});
    if (env.state) (void)env.state->set_overlay_pinned(true);
    (void)call_window(w, "overlay", "set_focus");
  } else {
    if (env.leave_overlay_cover) env.leave_overlay_cover();
    (void)call_window(w, "overlay", "hide");
  }
}

core::Status apply_window_bounds(commands::WindowOps& windows, std::string_view label,
                                 const std::optional<state::WindowPosition>& position,
                                 const std::optional<state::WindowSize>& size) {
  // A size or position outside the accepted range is skipped without an error.
  if (size) {
    if (auto s = accepted_size(*size)) {
      PARLEVO_TRY(call_window(windows, label, "set_size",
                              json{{"width", s->first}, {"height", s->second}, {"unit", "physical"}}));
    }
  }
  if (position) {
    if (auto p = accepted_position(*position)) {
      PARLEVO_TRY(
          call_window(windows, label, "set_position", json{{"x", p->first}, {"y", p->second}, {"unit", "physical"}}));
    }
  }
  // The geometry is read after the changes because a window manager may adjust or ignore a
  // request, and the overlap test needs the real rectangle.
  const auto p = PARLEVO_TRY(call_window(windows, label, "outer_position"));
  const auto s = PARLEVO_TRY(call_window(windows, label, "outer_size"));
  const auto list = PARLEVO_TRY(call_window(windows, label, "available_monitors"));

  Rect window;
  // value() throws on a non-object, hence is_object first. The reads below rely on this test too:
  // operator[] on a const json requires the key to be present.
  if (!p.is_object() || !p.value("x", json()).is_number() || !p.value("y", json()).is_number() || !s.is_object() ||
      !s.value("width", json()).is_number() || !s.value("height", json()).is_number())
    return core::err("the window's outer position or size could not be read");
  window.x = to_int(p["x"].get<double>());
  window.y = to_int(p["y"].get<double>());
  window.width = to_int(s["width"].get<double>());
  window.height = to_int(s["height"].get<double>());

  std::vector<Rect> monitors;
  if (list.is_array())
    for (const auto& m : list)
      if (auto info = read_monitor(m))
        monitors.push_back(Rect{to_int(info->x), to_int(info->y), to_int(info->width), to_int(info->height)});
  // With no readable monitor there is nothing to judge by, so the window is not centred.
  if (monitors.empty() || overlaps_a_monitor(window, monitors)) return core::ok_status();
  PARLEVO_TRY(call_window(windows, label, "center"));
  return core::ok_status();
}

core::Status restore_window_layout(WindowEnv& env) {
  // Loading comes first, so a settings error is reported even when there are no windows.
  auto config = state::load_or_create_config();
  if (!config) return core::err(config.error().message());
  if (!env.windows) return core::ok_status();
  commands::WindowOps& w = *env.windows;
  const state::AppConfigFile& c = config.value();

  if (has_window(w, "main")) {
    std::optional<double> scale;
    if (auto o = call_window(w, "main", "scale_factor"); o && o->is_number()) scale = o->get<double>();
    std::optional<Extent> current;
    if (auto o = call_window(w, "main", "outer_size"); o) {
      const json& v = *o;
      if (v.is_object() && v.value("width", json()).is_number() && v.value("height", json()).is_number())
        current = Extent{v["width"].get<double>(), v["height"].get<double>()};
    }
    Extent target = main_target_size(c.last_main_window_size, scale, current);
    auto monitor = monitor_query(w, "main", "current_monitor");
    // The primary monitor stands in when the current one cannot be read; if both fail, the target
    // is not capped.
    if (!monitor) monitor = monitor_query(w, "main", "primary_monitor");
    target = cap_to_monitor(target, monitor);
    // A failure here ends the restore before the overlay is touched.
    if (auto applied =
            apply_window_bounds(w, "main", c.last_main_window_position, state::WindowSize{target.width, target.height});
        !applied)
      return applied;
    PARLEVO_TRY(call_window(w, "main", "center"));
    // Showing and focusing are requests the window manager may decline;
    // the layout stands either way.
    (void)call_window(w, "main", "show");
    (void)call_window(w, "main", "set_focus");
  }

  if (!has_window(w, "overlay")) return core::ok_status();
  if (auto applied = apply_window_bounds(w, "overlay", c.last_overlay_window_position,
                                         overlay_target_size(c.last_overlay_window_size));
      !applied)
    return applied;
  // Unlike the three requests after it, a failed click-through setting is returned as an error.
  PARLEVO_TRY(call_window(w, "overlay", "set_ignore_cursor_events", json{{"value", c.overlay.click_through_enabled}}));
  // Requests the window manager may decline; the layout stands either way.
  (void)call_window(w, "overlay", "hide");
  (void)call_window(w, "overlay", "set_always_on_top", json{{"value", true}});
  (void)call_window(w, "overlay", "set_visible_on_all_workspaces", json{{"value", true}});
  if (env.reapply_overlay_level) env.reapply_overlay_level();
  return core::ok_status();
}

}  // namespace parlevo::platform::desktop
