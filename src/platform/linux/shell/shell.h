// The desktop shell on GTK 3 and WebKitGTK: the two windows with their web
// views, the page scheme, local files for the pages (the asset scheme, and
// the media server for audio and video), the page message handler, event
// delivery to the pages, the window, dialog and notification services, and
// process restart.
//
// Threads: everything GTK runs on the thread that created the Shell and runs
// its loop. Page messages go to the bridge's workers; answers and events are
// posted back and handed to the page there. Window operations called from
// another thread are posted to the UI thread and waited for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/bridge.h"
#include "ipc/event_bus.h"
#include "ipc/services.h"
#include "ipc/shell_api.h"

namespace parlevo::app_config {
struct AppContext;
}

namespace parlevo::platform::shell {

class Shell {
 public:
  // Scripts a test program runs in the pages (the program itself runs none).
  struct PageScripts {
    // The body of an async function to run in the page of the window
    // `label` once it has first loaded; none leaves that page alone.
    std::function<std::optional<std::string>(std::string_view label)> after_load;
    // Takes each such function's answer: its text, or a JSON object with
    // "error" when it threw. Called on the UI thread.
    std::function<void(const std::string& answer)> answered;
    // A script run in the main page before its own (none when empty).
    std::string main_start;
  };

  struct Options {
    std::vector<std::string> argv;  // the program's arguments, for a restart
    // With scripts, the pages' console messages also go to standard output.
    std::optional<PageScripts> scripts;
  };

  // Initialises GTK; false when there is no display.
  static bool init_toolkit(int* argc, char*** argv);

  Shell(ipc::EventBus& bus, Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Queues `task` on the UI thread; any thread.
  void post_main(std::function<void()> task);
  commands::WindowOps& windows();

  // The page services of the shell.
  ipc::ServiceFn window_service();
  ipc::ServiceFn dialog_service();
  ipc::ServiceFn notification_service();
  // Replaces the process with a fresh start of the program (succeeds when under way).
  core::Status request_restart();

  // The window-event handler: true cancels the close of `label`.
  void set_close_handler(std::function<bool(std::string_view label)> handler);
  // The setup step, run once on the first loop turn after the windows exist.
  void set_setup(std::function<void()> setup);
  // Called on the UI thread when a window's page is gone (its web process
  // ended) or stopped answering for some seconds; the page is then loaded
  // again. While `watching()` answers true the pages are also asked to run a
  // trivial script every few seconds, so a page that hangs is found without
  // waiting for input to reach it. The handler must not block.
  void set_page_gone_handler(std::function<void(std::string_view label)> handler, std::function<bool()> watching);

  // Creates the configured windows from `context`, serves the pages and
  // hands page messages to `bridge`; runs the loop until quit. Returns the
  // exit status.
  int run(const app_config::AppContext& context, ipc::Bridge& bridge);
  // Ends the loop; any thread.
  void quit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::platform::shell
