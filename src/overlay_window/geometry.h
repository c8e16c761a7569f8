// The caption overlay's geometry rules, as pure functions over window and
// monitor records: keeping a drifted window on screen, moving it off the main
// window's sidebar, the full-width band and the bounds restored after the
// band and after cover-screen mode.
//
// Positions and sizes are physical (device) pixels unless a name says logical.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "state/app_state.h"
#include "state/types.h"

namespace parlevo::overlay_window {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Extent&) const = default;
};

struct Frame {
  Point position;
  Extent size;
  bool operator==(const Frame&) const = default;
};

struct Monitor {
  Frame frame;      // the whole screen
  Frame work_area;  // the screen less panels and docks
  double scale = 1;
  bool operator==(const Monitor&) const = default;
};

// Rounded half away from zero and saturated to the type's range (NaN gives 0).
std::int32_t saturate_i32(double v);
std::uint32_t saturate_u32(double v);

// True when some monitor shows more than 119 x 79 pixels of `window`.
bool visible_enough(const Frame& window, const std::vector<Monitor>& monitors);

// Where a window that drifted off every monitor goes on `monitor`: its size
// kept within 360..monitor width and 160..min(monitor height, 380), at the
// bottom centre 48 pixels above the bottom edge.
Frame brought_on_screen(const Extent& size, const Monitor& monitor);

// The bottom-centre position of a window of `size` on `monitor`.
Point bottom_centre(const Extent& size, const Monitor& monitor);

// The width of the main window's sidebar for the window's scale factor.
std::int32_t sidebar_strip_width(double scale);

// True when the two frames share at least one pixel across and down.
bool overlaps(const Frame& a, const Frame& b);

// The part of the main window `main` that holds its session controls (Start
// and Stop in the dock along its bottom): its bottom 120 logical pixels,
// right of the sidebar, for the window's scale factor.
Frame session_controls_strip(const Frame& main, double scale);

// Where an overlay lying over the main window's session controls goes
// instead, on `monitor`'s work area: right below the main window, else right
// above the controls (and right of the sidebar when it would cover that),
// 8 logical pixels apart. Nothing when the overlay is clear of them or no
// such place fits on the work area (the overlay then stays where it is).
std::optional<Point> clear_of_session_controls(const Frame& overlay, const Frame& main, double scale,
                                               const Monitor& monitor);

// The band a floating window of `window` becomes on `monitor`: the monitor's
// full width, 180..340 high, kept at its vertical position inside the monitor.
Frame band_for(const Frame& window, const Monitor& monitor);

// The band re-fitted after a move: full width, height kept, top inside the monitor.
Frame band_refit(const Frame& window, const Monitor& monitor);

// The floating bounds a band goes back to (size at least 320 x 180).
std::optional<Point> band_restore_position(const std::optional<state::WindowPosition>& saved);
std::optional<Extent> band_restore_size(const std::optional<state::WindowSize>& saved);

// The floating bounds saved on entering cover-screen mode, in logical pixels:
// physical bounds divided by the scale factor (1 when unknown, at least 0.1).
state::OverlayBounds cover_restore_bounds(const state::WindowPosition& position, const state::WindowSize& size,
                                          std::optional<double> scale);

// The logical size cover-screen mode restores (at least 320 x 180).
state::WindowSize cover_restore_size(const state::OverlayBounds& bounds);

}  // namespace parlevo::overlay_window
