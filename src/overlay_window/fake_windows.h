// Windows held in plain fields, for tests: every operation is recorded as
// "label:operation", a window answers a set error text per operation, and a
// size or position set in logical pixels lands multiplied by the scale factor.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "overlay_window/windows.h"

namespace parlevo::overlay_window {

// The state of one fake window. Tests set the fields up beforehand and read them back after a
// command has run.
struct FakeWindow {
  // Held in physical pixels, whichever unit the setter was called with.
  Frame frame{{0, 0}, {900, 300}};
  double scale = 1;
  bool visible = false, minimized = false, on_top = false, ignores_cursor = false, focused = false;
  // Empty by default, so current_monitor succeeds with no monitor until a test sets one.
  std::optional<Monitor> current_monitor;
  int window_levels = 0, shadow_refreshes = 0;             // queued tasks
  // The key is the bare operation name, such as "set_size", without the label. std::less<> allows
  // lookup by string_view without building a string.
  std::map<std::string, std::string, std::less<>> errors;  // operation -> error text
};

class FakeWindows : public Windows {
 public:
  std::map<std::string, FakeWindow, std::less<>> windows;
  // Shared by all the windows, as is `primary`; `current_monitor` is set per window.
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  // One list across all windows, in call order, so a test can check the sequence as well as the
  // operations.
  std::vector<std::string> calls;

  // The work area equals the full frame here; a test that needs them to differ must change the
  // result.
  static Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1) {
    return {{{x, y}, {w, h}}, {{x, y}, {w, h}}, scale};
  }

  // The label must already be in `windows`. Unlike the map's own operator, this inserts nothing
  // for an unknown one.
  FakeWindow& operator[](std::string_view label) { return windows.find(label)->second; }

  // Leaves no entry in `calls` and cannot be made to fail.
  bool exists(std::string_view label) override { return windows.count(label) != 0; }

  core::Status show(std::string_view label) override {
    return change(label, "show", [](FakeWindow& w) { w.visible = true; });
  }
  core::Status hide(std::string_view label) override {
    return change(label, "hide", [](FakeWindow& w) { w.visible = false; });
  }
  // Focusing one window does not clear the flag on another, so several can read as focused.
  core::Status focus(std::string_view label) override {
    return change(label, "focus", [](FakeWindow& w) { w.focused = true; });
  }
  core::Status set_always_on_top(std::string_view label, bool on) override {
    return change(label, "set_always_on_top", [on](FakeWindow& w) { w.on_top = on; });
  }
  core::Status set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return change(label, "set_ignore_cursor_events", [ignore](FakeWindow& w) { w.ignores_cursor = ignore; });
  }
  core::Status set_size(std::string_view label, double width, double height, Unit unit) override {
    return change(label, "set_size", [&](FakeWindow& w) {
      // Logical sizes are scaled to physical ones: 600 at scale 1.5 is stored as 900. The results
      // are rounded and held within the unsigned range, so a negative size becomes 0.
      double s = unit == Unit::Logical ? w.scale : 1;
      w.frame.size = {saturate_u32(width * s), saturate_u32(height * s)};
    });
  }
  core::Status set_position(std::string_view label, double x, double y, Unit unit) override {
    return change(label, "set_position", [&](FakeWindow& w) {
      // Scaled as in set_size, but into the signed range, since positions left of or above the
      // origin are negative.
      double s = unit == Unit::Logical ? w.scale : 1;
      w.frame.position = {saturate_i32(x * s), saturate_i32(y * s)};
    });
  }

  core::Result<Point> outer_position(std::string_view label) override {
    return query<Point>(label, "outer_position", [](FakeWindow& w) { return w.frame.position; });
  }
  core::Result<Extent> outer_size(std::string_view label) override {
    return query<Extent>(label, "outer_size", [](FakeWindow& w) { return w.frame.size; });
  }
  core::Result<bool> is_visible(std::string_view label) override {
    return query<bool>(label, "is_visible", [](FakeWindow& w) { return w.visible; });
  }
  core::Result<bool> is_minimized(std::string_view label) override {
    return query<bool>(label, "is_minimized", [](FakeWindow& w) { return w.minimized; });
  }
  core::Result<double> scale_factor(std::string_view label) override {
    return query<double>(label, "scale_factor", [](FakeWindow& w) { return w.scale; });
  }
  core::Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
    return query<std::optional<Monitor>>(label, "current_monitor", [](FakeWindow& w) { return w.current_monitor; });
  }
  // The answer does not depend on the window, yet the label must exist and its "primary_monitor"
  // error text applies.
  core::Result<std::optional<Monitor>> primary_monitor(std::string_view label) override {
    return query<std::optional<Monitor>>(label, "primary_monitor", [this](FakeWindow&) { return primary; });
  }
  core::Result<std::vector<Monitor>> available_monitors(std::string_view label) override {
    return query<std::vector<Monitor>>(label, "available_monitors", [this](FakeWindow&) { return monitors; });
  }

  // Counts the request at once instead of queueing a task. It bypasses lookup, so error texts have
  // no effect here; an unknown label is still recorded and answers false.
  bool queue_window_level(std::string_view label, bool refresh_shadow) override {
    auto it = windows.find(label);
    calls.push_back(std::string(label) + (refresh_shadow ? ":window_level+shadow" : ":window_level"));
    if (it == windows.end()) return false;
    ++it->second.window_levels;
    if (refresh_shadow) ++it->second.shadow_refreshes;
    return true;
  }
  bool queue_shadow_refresh(std::string_view label) override {
    auto it = windows.find(label);
    calls.push_back(std::string(label) + ":shadow");
    if (it == windows.end()) return false;
    ++it->second.shadow_refreshes;
    return true;
  }

 private:
  // Records the call before any check, so failed operations show up in `calls` too. Answers null
  // with `error` filled when the window is missing or has an error text set for this operation.
  FakeWindow* lookup(std::string_view label, std::string_view op, std::string& error) {
    calls.push_back(std::string(label) + ":" + std::string(op));
    auto it = windows.find(label);
    if (it == windows.end()) {
      error = "window not found: " + std::string(label);
      return nullptr;
    }
    if (auto e = it->second.errors.find(op); e != it->second.errors.end()) {
      error = e->second;
      return nullptr;
    }
    return &it->second;
  }

  // The shared path of the setters. `f` runs only when lookup succeeds, so a failing operation
  // leaves the window's fields as they were.
  template <typename F>
  core::Status change(std::string_view label, std::string_view op, F&& f) {
    std::string error;
    FakeWindow* w = lookup(label, op, error);
    if (!w) return core::err(error);
    f(*w);
    return core::ok_status();
  }

  // The shared path of the getters: the same recording and errors as change, but with the value
  // `f` reads as the result.
  template <typename T, typename F>
  core::Result<T> query(std::string_view label, std::string_view op, F&& f) {
    std::string error;
    FakeWindow* w = lookup(label, op, error);
    if (!w) return core::err(error);
    return T(f(*w));
  }
};

}  // namespace parlevo::overlay_window
