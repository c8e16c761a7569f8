// The window operations the overlay commands use, by window label ("main",
// "overlay"). The shell's implementation carries each one out on the UI
// thread; fake_windows.h has one for tests.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "overlay_window/geometry.h"

namespace parlevo::overlay_window {

enum class Unit { Physical, Logical };

class Windows {
 public:
  virtual ~Windows() = default;

  virtual bool exists(std::string_view label) = 0;

  virtual core::Status show(std::string_view label) = 0;
  virtual core::Status hide(std::string_view label) = 0;
  virtual core::Status focus(std::string_view label) = 0;
  virtual core::Status set_always_on_top(std::string_view label, bool on) = 0;
  // On: the pointer passes through the window, which keeps drawing.
  virtual core::Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual core::Status set_size(std::string_view label, double width, double height, Unit unit) = 0;
  virtual core::Status set_position(std::string_view label, double x, double y, Unit unit) = 0;

  // The outer frame, physical pixels.
  virtual core::Result<Point> outer_position(std::string_view label) = 0;
  virtual core::Result<Extent> outer_size(std::string_view label) = 0;
  virtual core::Result<bool> is_visible(std::string_view label) = 0;
  virtual core::Result<bool> is_minimized(std::string_view label) = 0;
  virtual core::Result<double> scale_factor(std::string_view label) = 0;
  // Nothing when the window system names no such monitor.
  virtual core::Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual core::Result<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
  virtual core::Result<std::vector<Monitor>> available_monitors(std::string_view label) = 0;

  // Queues, on the UI thread, the window level of a pinned overlay: above
  // other windows, on every workspace, out of the taskbar, pager and window
  // cycle; with `refresh_shadow` its shadow is redrawn too. False when it
  // could not be queued.
  virtual bool queue_window_level(std::string_view label, bool refresh_shadow) = 0;
  virtual bool queue_shadow_refresh(std::string_view label) = 0;
};

}  // namespace parlevo::overlay_window
