// The desktop pieces of the shell's setup step and the answer to later
// launches, put together from the window operations, the tray and the
// shortcuts.
#pragma once

#include <functional>

#include "core/result.h"
#include "ipc/shell_api.h"
#include "platform/linux/single_instance/single_instance.h"

namespace parlevo::state {
class AppState;
}

namespace parlevo::platform::tray {

// The setup step's toolkit tasks (each answers its error text on failure) and
// the answer to a later launch.
struct Wiring {
  std::function<core::Status()> system_tray;
  std::function<core::Status()> close_window_menu;
  std::function<void()> global_shortcuts;
  single_instance::OnSecondLaunch on_second_launch;
};

// `leave_cover` leaves the overlay's cover-screen mode before it is hidden;
// `quit_now` ends the event loop (any thread). The tray's Quit first stops a
// running session and finishes its recordings, off the UI thread.
Wiring desktop_wiring(ipc::ShellHandle& handle, state::AppState& state, std::function<void()> leave_cover,
                      std::function<void()> quit_now);

}  // namespace parlevo::platform::tray
