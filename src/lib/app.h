// The desktop program's start-up: builds the shell (or, for the browser test
// host, what stands in for it) in a fixed order and runs it.
#pragma once

#include <filesystem>
#include <functional>

#include "app_config/app_config.h"
#include "ipc/bridge.h"
#include "ipc/event_bus.h"
#include "ipc/services.h"
#include "platform/linux/shell/shell.h"

namespace parlevo::app_config {
struct AppContext;
}
namespace parlevo::commands {
class WindowOps;
}
namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::lib {

// What serves the pages in place of the desktop's windows (the browser test
// host): its windows, its dialog, its updater and local engines, its loop.
class Headless {
 public:
  virtual ~Headless() = default;

  virtual ipc::ServiceFn dialog_service() = 0;
  virtual commands::WindowOps& windows() = 0;
  virtual void adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path) = 0;
  virtual void adjust_local_engines(ruzado::client::LocalEngines& engines) = 0;
  // Queues `task` on the loop's thread; a task posted before serve() is dropped.
  virtual void post(std::function<void()> task) = 0;
  // Serves the pages with `bridge` until the program is told to stop;
  // returns the exit status.
  virtual int serve(const app_config::AppContext& context, ipc::Bridge& bridge, ipc::EventBus& bus) = 0;
};

// What a program built on this start-up changes; the program itself changes
// nothing.
struct Variant {
  // Adds to the shell's options; false ends the start-up with status 1.
  std::function<bool(platform::shell::Shell::Options&)> shell_options;
  // Serves the pages instead of the shell: no single-instance guard and no
  // window system.
  Headless* headless = nullptr;
};

// Does not return while the program runs.
int run(int argc, char** argv, const Variant& variant = {});

}  // namespace parlevo::lib
