// Window visibility and the start-up layout restore of the two windows
// ("main" and "overlay"), over the shell's window operations.
//
// Every size and position here is in physical pixels. A window is looked up by
// its label each time; a missing one makes the operation do nothing (or, for
// show_main_window, write one line to standard error).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "state/types.h"

namespace parlevo::commands {
class WindowOps;
}
namespace parlevo::state {
class AppState;
}

namespace parlevo::platform::desktop {

// ---- pure rules of the layout restore -------------------------------------

struct Extent {
  double width = 0;
  double height = 0;
  bool operator==(const Extent&) const = default;
};

struct Rect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// Rounds to the nearest integer, halves away from zero.
double round_half_away(double v);

// The size set_size receives: both members finite, rounded, width 320..20000
// and height 220..20000; otherwise nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> accepted_size(const state::WindowSize& size);
// The position set_position receives: both members finite, rounded, each at
// most 200000 away from zero; otherwise nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> accepted_position(const state::WindowPosition& position);

// True when one monitor shows more than 119 x 79 pixels of the window.
bool overlaps_a_monitor(const Rect& window, const std::vector<Rect>& monitors);

// The main window's size before the monitor cap: a saved size clamped to
// 1040..1680 x 700..1100 times the scale factor (a missing, non-finite or
// non-positive factor counts as 1); without one, the current size, or
// 1040 x 700 when that is unknown.
Extent main_target_size(const std::optional<state::WindowSize>& saved, std::optional<double> scale,
                        const std::optional<Extent>& current);
// The target kept inside the monitor less a margin of 40 x 100 (times the
// monitor's scale factor), never below 640 x 480; unchanged without a monitor.
Extent cap_to_monitor(Extent target, const std::optional<MonitorInfo>& monitor);
// The overlay's saved size capped at 1000 x 400.
std::optional<state::WindowSize> overlay_target_size(const std::optional<state::WindowSize>& saved);

// ---- operations -------------------------------------------------------------

// The answer of one window operation, or its error text.
core::Result<nlohmann::json> call_window(commands::WindowOps& windows, std::string_view label, std::string_view command,
                                         const nlohmann::json& args = nlohmann::json::object());

// What the window operations work on. `windows` null (no windows at all)
// makes every operation a no-op; the hooks may be empty.
struct WindowEnv {
  commands::WindowOps* windows = nullptr;
  state::AppState* state = nullptr;
  std::function<void()> leave_overlay_cover;    // before the overlay is hidden
  std::function<void()> reapply_overlay_level;  // after the overlay's layout is restored
};

void show_main_window(WindowEnv& env);
void hide_main_window(WindowEnv& env);
void hide_focused_window(WindowEnv& env);
void toggle_overlay_window(WindowEnv& env);
void set_overlay_window_visible(WindowEnv& env, bool visible);

// Applies a saved size and position to `label`, then centres it when no
// monitor shows enough of it. On failure the failed step's text.
core::Status apply_window_bounds(commands::WindowOps& windows, std::string_view label,
                                 const std::optional<state::WindowPosition>& position,
                                 const std::optional<state::WindowSize>& size);

// The start-up layout step: loads the settings and restores both windows.
core::Status restore_window_layout(WindowEnv& env);

}  // namespace parlevo::platform::desktop
