/*
 * Carries out the start-up work that needs no window toolkit. Deep links are first cut out of argv
 * in place, so whatever copies the arguments later sees none of them. The application context is
 * built on a worker thread while the caller waits. The setup step is a list of tasks, built in one
 * function and run in order by another, so a failing task costs only its own feature. Close
 * requests for the two known windows become hides.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "core/diag.h"
#include "ipc/services.h"
#include "overlay_window/commands.h"
#include "platform/linux/desktop/overlay_windows.h"
#include "platform/linux/desktop/window_layout.h"
#include "state/app_state.h"

namespace parlevo::lib {

namespace {

struct ContextJob {
  const std::function<app_config::AppContext()>* build;
  std::optional<app_config::AppContext> result;
  bool failed = false;
};

// The outcome goes back through the job, because an exception must not leave a thread's start
// function.
void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = (*job->build)();
  } catch (...) {  // the context thread's root: the embedded configuration's readers throw on a broken build
    job->failed = true;
  }
  return nullptr;
}

core::Status restore_window_layout(ipc::ShellHandle& app, state::AppState& state) {
  platform::desktop::WindowEnv env{app.windows(), &state, {}, [&app, &state] {
                                     platform::desktop::OverlayCall call(&app, &state);
                                     overlay_window::reapply_overlay_window_level(&call.windows, false);
                                   }};
  return platform::desktop::restore_window_layout(env);
}

}  // namespace

std::vector<std::string> take_deep_links(int& argc, char** argv, const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    char* arg = argv[i];
    const std::size_t size = arg ? std::strlen(arg) : 0;
    if (i > 0 && arg && !ipc::deep_links_in({std::string(arg, size)}, schemes).empty()) {
      // The copy has to come before the memset, which erases the only other text of the link here.
      links.emplace_back(arg, size);
      std::memset(arg, 0, size);
      continue;
    }
    argv[kept++] = arg;
  }
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  return links;
}

app_config::AppContext build_context_on_thread(const std::function<app_config::AppContext()>& build) {
  ContextJob job{&build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) {
    core::diag::eprintln("unable to create thread with 8MiB stack");
    std::exit(1);
  }
  // The worker writes to job, which lives in this stack frame, so its fields may be read, and the
  // frame left, only after the join.
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    core::diag::eprintln("the generated application context panicked during creation");
    // _Exit does not flush the stdio buffers, so this is done by hand.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

bool on_close_requested(std::string_view label, ipc::ShellHandle& app, state::AppState& state,
                        const LeaveCover& leave_cover) {
  if (label != "main" && label != "overlay") return false;
  commands::WindowOps* windows = app.windows();
  auto hide = [&] {
    if (windows) windows->call(label, "hide", nlohmann::json::object());
  };
  if (label == "main") {
    hide();
    return true;
  }
  bool found = false;
  if (windows)
    for (const auto& l : windows->labels()) found = found || l == "overlay";
  if (found) {
    if (leave_cover) leave_cover(app, state);
    hide();
  }
  // Sent even when no overlay window was found, so listeners still learn that it is not visible.
  app.events().emit("overlay-visibility-changed", nlohmann::json{{"visible", false}});
  return true;
}

void run_setup(const std::vector<SetupTask>& tasks) {
  for (const auto& task : tasks) {
    core::Status done = core::ok_status();
    try {
      done = task.run();
    } catch (const std::exception& e) {  // each start-up task's root, run from a GLib idle callback
      // The exception becomes an ordinary error, so it is reported like a returned one and the
      // loop goes on.
      done = core::err(e.what());
    }
    if (!done && !task.failure.empty()) core::diag::eprintln(task.failure + ": " + done.error());
  }
}

std::vector<SetupTask> setup_tasks(ipc::ShellHandle& app, state::AppState& state, ToolkitSetup toolkit) {
  // Calling an empty std::function throws, so a missing piece is turned into a task that succeeds.
  auto or_nothing = [](std::function<core::Status()> f) {
    return [f = std::move(f)]() -> core::Status { return f ? f() : core::ok_status(); };
  };
  return {
      {"Failed to restore window layout", [&app, &state] { return restore_window_layout(app, state); }},
      {"Failed to initialize system tray", or_nothing(std::move(toolkit.system_tray))},
      {"Failed to initialize the Close Window menu item", or_nothing(std::move(toolkit.close_window_menu))},
      {"",
       [shortcuts = std::move(toolkit.global_shortcuts)]() -> core::Status {
         if (shortcuts) shortcuts();
         return core::ok_status();
       }},
  };
}

}  // namespace parlevo::lib
