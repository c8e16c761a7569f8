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
  // Test hook (set only by the X11 tests): once a page has loaded, run a
  // fixed probe in it and print its result on standard output. `bridge` asks
  // a few commands in the main page; `navigation` tries to take the main page
  // elsewhere (and takes a dropped link); `overlay_navigation` tries the same
  // in the overlay's page, without the drop (that window stays hidden);
  // `overlay` steps both pages through the overlay's window commands.
  // `startup` answers once the main page has finished its own start-up, so a
  // test acts only after the page's start-up calls; `overlay_captions` shows
  // the overlay and starts a cloud session for it to caption; `media` records
  // from the default microphone in the main page; `file_drop` waits for files
  // dragged onto the main window and answers with the dropped paths;
  // `media_duration` has the main page read the length of "probe.wav" in the
  // recordings folder and of "outside.wav" beside that folder, load the
  // image "still.png" of that folder, then play "screen.mp4" of it in the
  // history's video block. `script` runs the test's own probe
  // (Options::probe_main) in the main page, and its start script
  // (Options::probe_start) there before the page's own scripts.
  enum class Probe {
    none,
    bridge,
    navigation,
    overlay,
    overlay_navigation,
    startup,
    overlay_captions,
    media,
    file_drop,
    media_duration,
    script
  };
  // The probe named by the test switch: "1" for bridge, "navigation",
  // "overlay", "overlay-navigation", "startup", "overlay-captions", "media",
  // "file-drop", "media-duration", "script".
  static Probe probe_named(std::string_view name);

  struct Options {
    std::vector<std::string> argv;  // the program's arguments, for a restart
    Probe probe = Probe::none;
    // With Probe::script: the main page's probe, the body of an async
    // function whose answer is printed; and a script run in the main page
    // before its own (none when empty).
    std::string probe_main;
    std::string probe_start;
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
