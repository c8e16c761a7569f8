// The tray icon with its menu, Ctrl+W on the program's windows, the two
// global shortcuts and the native message dialog, on GTK. Every function here
// runs on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace parlevo::ipc {
class EventBus;
}

namespace parlevo::platform::tray {

using PostMain = std::function<void(std::function<void()>)>;

struct TrayActions {
  std::function<void()> show_app, hide_app, show_overlay, hide_overlay, quit;
};

// Builds the tray icon "parlevo-tray" and its menu in the saved interface
// language, and relabels the menu on each "ui-language-updated" (delivered
// to the UI thread through `post_main`).
std::optional<std::string> setup_system_tray(ipc::EventBus& bus, const PostMain& post_main,
                                             const TrayActions& actions);

// Ctrl+W on every window of the program runs `hide_focused`. There is no
// application menu bar on this desktop, so nothing needs relabelling.
std::optional<std::string> setup_close_window_menu(std::function<void()> hide_focused);

// Ctrl+Shift+A and Ctrl+Shift+O, system wide (X11); each failure is written
// to standard error and the other still registers.
void register_global_shortcuts(std::function<void()> show_main, std::function<void()> toggle_overlay);

// An informational dialog with one OK button; returns at once.
void show_message(const std::string& title, const std::string& message);

}  // namespace parlevo::platform::tray
