// The overlay commands' window interface over the shell's window operations.
#pragma once

#include <functional>

#include "overlay_window/commands.h"
#include "overlay_window/windows.h"

namespace parlevo::commands {
class AppHandle;
class WindowOps;
}  // namespace parlevo::commands

namespace parlevo::platform::desktop {

class ShellOverlayWindows : public overlay_window::Windows {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `windows` null: there are no windows. `post` queues a task on the UI thread.
  ShellOverlayWindows(commands::WindowOps* windows, Post post) : windows_(windows), post_(std::move(post)) {}

  bool exists(std::string_view label) override;
  core::Status show(std::string_view label) override;
  core::Status hide(std::string_view label) override;
  core::Status focus(std::string_view label) override;
  core::Status set_always_on_top(std::string_view label, bool on) override;
  core::Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  core::Status set_size(std::string_view label, double width, double height, overlay_window::Unit unit) override;
  core::Status set_position(std::string_view label, double x, double y, overlay_window::Unit unit) override;
  core::Result<overlay_window::Point> outer_position(std::string_view label) override;
  core::Result<overlay_window::Extent> outer_size(std::string_view label) override;
  core::Result<bool> is_visible(std::string_view label) override;
  core::Result<bool> is_minimized(std::string_view label) override;
  core::Result<double> scale_factor(std::string_view label) override;
  core::Result<std::optional<overlay_window::Monitor>> current_monitor(std::string_view label) override;
  core::Result<std::optional<overlay_window::Monitor>> primary_monitor(std::string_view label) override;
  core::Result<std::vector<overlay_window::Monitor>> available_monitors(std::string_view label) override;
  // The window system keeps the window's level once set; the shadow needs no refresh.
  bool queue_window_level(std::string_view label, bool refresh_shadow) override;
  bool queue_shadow_refresh(std::string_view label) override;

 private:
  commands::WindowOps* windows_;
  Post post_;
};

// The application's windows, state and events as the overlay commands take
// them; `app` null (the test host) means no windows and no events.
struct OverlayCall {
  OverlayCall(commands::AppHandle* app, state::AppState* state);
  OverlayCall(const OverlayCall&) = delete;
  OverlayCall& operator=(const OverlayCall&) = delete;
  ShellOverlayWindows windows;
  overlay_window::Env env;
};

}  // namespace parlevo::platform::desktop
