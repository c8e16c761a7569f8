// Start-up pieces of the program that do not depend on the window toolkit:
// building the application context on a thread with a large stack, the
// window-event handler, and the setup step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/context.h"
#include "core/result.h"
#include "ipc/shell_api.h"

namespace parlevo::state {
class AppState;
}

namespace parlevo::lib {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Takes the deep links (arguments that begin with one of `schemes` followed
// by "://") out of the program's arguments as soon as it starts: a link may
// carry sign-in tokens, and any local user can read a process's arguments
// (/proc/<pid>/cmdline) for as long as it runs. Each link's bytes in the
// argument memory are overwritten with NULs and its slot is removed from
// `argv` (`argc` follows); the other arguments keep their order. Answers the
// links, in order.
std::vector<std::string> take_deep_links(int& argc, char** argv, const std::vector<std::string>& schemes);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. When the
// thread cannot be created the process ends with "unable to create thread with
// 8MiB stack"; when `build` throws, with a message on standard error and
// status 101.
app_config::AppContext build_context_on_thread(const std::function<app_config::AppContext()>& build);

// Leaves the overlay's cover-screen mode before the overlay is hidden.
using LeaveCover = std::function<void(ipc::ShellHandle& app, state::AppState& state)>;

// The window-event handler for a close request. True when the close is
// cancelled (the windows "main" and "overlay" are only ever hidden); false
// leaves the close to the toolkit. Failures to hide or emit are ignored.
bool on_close_requested(std::string_view label, ipc::ShellHandle& app, state::AppState& state,
                        const LeaveCover& leave_cover);

// One start-up task of the setup step: `run` answers its error text on
// failure. A failure is written to standard error as
// "<failure>: <error>" (nothing is written when `failure` is empty: the task
// reports its own failures) and the next task still runs.
struct SetupTask {
  std::string failure;
  std::function<core::Status()> run;
};
void run_setup(const std::vector<SetupTask>& tasks);

// The setup step's pieces that need the window toolkit; empty ones do nothing.
struct ToolkitSetup {
  std::function<core::Status()> system_tray;
  std::function<core::Status()> close_window_menu;
  std::function<void()> global_shortcuts;
};

// The setup step's tasks, in order: window layout restore, tray, the Close
// Window menu item, global shortcuts.
std::vector<SetupTask> setup_tasks(ipc::ShellHandle& app, state::AppState& state, ToolkitSetup toolkit = {});

}  // namespace parlevo::lib
