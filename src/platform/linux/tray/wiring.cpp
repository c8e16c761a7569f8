/*
 * Turns the window operations, the tray and the shortcuts into the callables of a Wiring, which
 * the caller runs later. with_windows wraps a window operation so that menu entries and shortcuts
 * can call it without arguments, and post carries work to the UI thread. The callables keep raw
 * pointers to the shell handle and the app state, so both must outlive them, the detached quit
 * thread included.
 */
#include "platform/linux/tray/wiring.h"

#include <thread>

#include "platform/linux/desktop/quit.h"
#include "platform/linux/desktop/second_launch.h"
#include "platform/linux/desktop/window_layout.h"
#include "platform/linux/tray/tray.h"

namespace parlevo::platform::tray {

namespace desktop = platform::desktop;

Wiring desktop_wiring(ipc::ShellHandle& handle, state::AppState& state, std::function<void()> leave_cover,
                      std::function<void()> quit_now) {
  ipc::ShellHandle* h = &handle;
  state::AppState* s = &state;
  // Builds the WindowEnv anew on each call, so the windows are asked for when the action runs, not
  // when it is wired. The operation is a plain function pointer, so a lambda passed here must
  // capture nothing.
  auto with_windows = [h, s, leave_cover](void (*op)(desktop::WindowEnv&)) {
    return [h, s, leave_cover, op] {
      desktop::WindowEnv env{h->windows(), s, leave_cover, {}};
      op(env);
    };
  };
  PostMain post = [h](std::function<void()> task) { h->run_on_main(std::move(task)); };
  TrayActions actions{
      .show_app = with_windows(desktop::show_main_window),
      .hide_app = with_windows(desktop::hide_main_window),
      .show_overlay = with_windows([](desktop::WindowEnv& env) { desktop::set_overlay_window_visible(env, true); }),
      .hide_overlay = with_windows([](desktop::WindowEnv& env) { desktop::set_overlay_window_visible(env, false); }),
      .quit =
          [s, quit_now] {
            std::thread([s, quit_now] {
              desktop::finish_before_quit(*s, desktop::QuitSteps{});
              quit_now();
            }).detach();
          },
  };

  Wiring w;
  w.system_tray = [h, post, actions] { return setup_system_tray(h->bus(), post, actions); };
  w.close_window_menu = [hide = with_windows(desktop::hide_focused_window)] { return setup_close_window_menu(hide); };
  w.global_shortcuts = [show = with_windows(desktop::show_main_window),
                        toggle = with_windows(desktop::toggle_overlay_window)] {
    register_global_shortcuts(show, toggle);
  };
  w.on_second_launch = [h, s, leave_cover, post](std::vector<std::string> args, std::string) {
    desktop::WindowEnv env{h->windows(), s, leave_cover, {}};
    // show_message must run on the UI thread, so the text is copied into a posted task.
    desktop::on_second_launch(env, h->events(), args, [post](const std::string& title, const std::string& text) {
      post([title, text] { show_message(title, text); });
    });
  };
  return w;
}

}  // namespace parlevo::platform::tray
